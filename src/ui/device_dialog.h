#pragma once
// The device form: "新增设备" with empty inputs, or "编辑设备" filled with one device's values and
// meter settings. Application-modal but not blocking: it is shown and the caller goes on; it
// deletes itself when closed. Saving checks every input first: each refused input gets its reason
// in red under it, the inputs keep what was typed and nothing is stored. Accepted inputs are
// written through the DeviceManager, the device and its meter settings in one unit, which reports
// in message boxes.
//
// Its section "数据来源" chooses between 模拟 and Modbus TCP; the meter's inputs (host, port, unit id,
// register map) and "测试连接" show only for Modbus TCP. The form sits in a scroll area above its
// buttons and is never taller than the screen.
//
// Main thread only. Its "测试连接" reads the meter off the window thread (a read may take the
// meter's whole timeout); the result comes back to the form on the window thread, and is dropped
// when the form has closed meanwhile.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/row.h"
#include "core/device_manager.h"
#include "core/device_meter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace ergovant {

class Page;

class DeviceDialog final : public QDialog {
public:
    // The form fields in display order: name, device_type, location, cabinet_id, rated_power, status.
    static const std::vector<std::string>& field_names();
    // The meter inputs in display order: host, port, unit_id, register_map. "source" has an error
    // line of its own too, for what belongs to no input (a stored timeout out of range).
    static const std::vector<std::string>& meter_field_names();

    // page: the page that opened it, refreshed after a save. meter: the device's stored settings (none:
    // simulated). Disabled settings show as 模拟 with their values kept in the meter inputs.
    DeviceDialog(Page* page, std::optional<Device> device, std::optional<DeviceMeter> meter = std::nullopt);

    // The id of the device being edited; none for a new device.
    std::optional<std::int64_t> device_id() const { return device_id_; }
    // The input text of a field (for a drop-down: its current, possibly typed, text).
    QString field_text(const std::string& field) const;
    void set_field_text(const std::string& field, const QString& text);
    QLineEdit* entry(const std::string& field) const;
    QComboBox* combo(const std::string& field) const;
    // The red reason under a field's input; the empty text while the field is accepted.
    QString error_text(const std::string& field) const;
    QLabel* error_label(const std::string& field) const;

    // "保存": validation, then add_device or update_device_and_meter.
    void on_save();

    // The data source: true for Modbus TCP.
    bool modbus_chosen() const;
    void choose_source(bool modbus);
    // "测试连接": checks the meter inputs as saving does, then reads the meter once off the window
    // thread; the button says "正在连接…" meanwhile.
    void on_test_connection();
    bool test_running() const { return test_running_; }
    // The result of a test of these settings: every value got, with its label and unit, and the time
    // taken; or the failure as the meter read gave it, in the alarm colour.
    void show_test_result(const MeterTest& test, const DeviceMeter& meter);

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QRadioButton* simulated_choice = nullptr;
    QRadioButton* modbus_choice = nullptr;
    // Holds the meter inputs, the test button and its result; hidden for 模拟.
    QWidget* meter_box = nullptr;
    QPushButton* test_button = nullptr;
    QLabel* test_result = nullptr;
    QScrollArea* form_scroll = nullptr;

    void set_error(const std::string& field, const QString& message);
    void add_row(QVBoxLayout* layout, const char* label, const std::string& field, QWidget* input);
    // The meter settings of the inputs, or none with each refused input's reason in *refused.
    std::optional<DeviceMeter> meter_from_inputs(std::map<std::string, QString>& refused) const;
    // The inputs as typed, for the core's device commands.
    DeviceForm form() const;
    DeviceMeterForm meter_form() const;
    void show_errors(const std::vector<std::string>& fields, const std::map<std::string, QString>& refused);
    // As tall as its content wants, but never beyond the screen's available height.
    void fit_to_screen();
    // Scrolls the form so that the widget is in sight.
    void reveal(QWidget* widget);

    Page* page_;
    std::optional<std::int64_t> device_id_;
    // The stored settings' timeout, kept as it was (the form does not edit it).
    int meter_timeout_ms_ = DeviceMeter{}.timeout_ms;
    bool test_running_ = false;
    QPointer<QWidget> reveal_target_;
    std::map<std::string, QLabel*> errors_;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QComboBox*> combos_;
};

}  // namespace ergovant
