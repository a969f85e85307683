#pragma once
// The device register page: a searchable, filterable, sortable table of the devices with the
// collector's present power and today's energy of each, the details of the selected device
// (register data, latest electrical readings, today's power as an area chart), and the page's only
// writes: adding, editing (double click or the row's context menu) and deleting devices (button or
// Delete key) through the DeviceManager. The listed rows can be exported as CSV.
//
// The table takes the height the window offers; the details sit below it in a splitter and scroll
// when the window is too low for them. refresh() keeps the user's selection, the current row and
// the scroll position, and re-reads the device shown in the details, so that they never show a
// device as it was before an edit, nor one that has been deleted.
//
// Main thread only. The page reads the device manager, the database and the collector from the main
// window afresh at each use and copes with any of them missing. Its figures come from two calls of
// the device manager, search_devices (the table) and device_figures (the selected device), plus the
// collector's power snapshot; the page only formats them. (An empty table also asks count_devices
// whether the register itself is empty; the edit form reads its device with device_settings, and
// the form asks device_ids_named for a name clash.)
// refresh() and the selection update guard each of their steps by themselves and write a
// "[DevicePage] ..." line on standard output for a failed step, so they never throw; the user's
// actions report in message boxes (through the window's Dialogs) and, for refused inputs, beside
// the form's fields.
//
// The form's "测试连接" reads the meter on a thread of its own (a read may take the meter's whole
// timeout); the thread belongs to the page, which waits for those still running when it goes, and
// the result travels back by a queued call and is dropped when its form has closed meanwhile.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/row.h"
#include "core/device_manager.h"
#include "core/device_meter.h"
#include "ui/page.h"
#include "ui/chart_helper.h"

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ergovant {

class DevicePage;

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
class DeviceDialog final : public QDialog {
public:
    // The form fields in display order: name, device_type, location, cabinet_id, rated_power, status.
    static const std::vector<std::string>& field_names();
    // The meter inputs in display order: host, port, unit_id, register_map. "source" has an error
    // line of its own too, for what belongs to no input (a stored timeout out of range).
    static const std::vector<std::string>& meter_field_names();

    // meter: the device's stored settings (none: simulated). Disabled settings show as 模拟 with
    // their values kept in the meter inputs.
    DeviceDialog(DevicePage* page, std::optional<Row> device,
                 std::optional<DeviceMeter> meter = std::nullopt);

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

    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QRadioButton* simulated_choice = nullptr;
    QRadioButton* modbus_choice = nullptr;
    // Holds the meter inputs, the test button and its result; hidden for 模拟.
    QWidget* meter_box = nullptr;
    QPushButton* test_button = nullptr;
    QLabel* test_result = nullptr;
    QScrollArea* form_scroll = nullptr;

private:
    void set_error(const std::string& field, const QString& message);
    void add_row(QVBoxLayout* layout, const char* label, const std::string& field, QWidget* input);
    // The meter settings of the inputs, or none with each refused input's reason in *refused.
    std::optional<DeviceMeter> meter_from_inputs(std::map<std::string, QString>& refused) const;
    void show_errors(const std::vector<std::string>& fields, const std::map<std::string, QString>& refused);
    // As tall as its content wants, but never beyond the screen's available height.
    void fit_to_screen();
    // Scrolls the form so that the widget is in sight.
    void reveal(QWidget* widget);

    DevicePage* page_;
    std::optional<std::int64_t> device_id_;
    // The stored settings' timeout, kept as it was (the form does not edit it).
    int meter_timeout_ms_ = DeviceMeter{}.timeout_ms;
    bool test_running_ = false;
    QPointer<QWidget> reveal_target_;
    std::map<std::string, QLabel*> errors_;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QComboBox*> combos_;
};

class DevicePage final : public Page {
public:
    // Table columns: id, heading, width in pixels.
    struct Column {
        const char* id;
        const char* heading;
        int width;
    };
    static const std::vector<Column>& columns();
    // The position of a column id in columns() (-1 when there is none).
    static int column_index(std::string_view id);
    // Field names of the details box, in display order.
    static const QStringList& basic_fields();
    static const QStringList& realtime_fields();

    DevicePage(QWidget* parent, MainWindow* main_window);
    ~DevicePage() override;

    // Rebuilds the table from the register with the present search text and filters.
    void refresh() override;

    // Fills the details box for the topmost selected row (nothing without a selection).
    void _on_row_select();
    // Reads one device afresh into the details box; a device that no longer exists empties it.
    void show_device(std::int64_t device_id);
    // Back to the state before any selection: dashes and the chart's invitation to select.
    void clear_details();
    // The toolbar actions.
    void _on_add_device();
    void _on_delete_selected();
    void _on_export();
    // Opens the device form (new device without a record, edit form with one) and returns it.
    DeviceDialog* _open_device_dialog(std::optional<Row> device = std::nullopt,
                                      std::optional<DeviceMeter> meter = std::nullopt);
    // The edit form for the device of that table row (double click or the row's context menu).
    // Nullptr when the device cannot be read.
    DeviceDialog* _open_edit_dialog(QTreeWidgetItem* item);
    // The context menu of a table row ("编辑设备"); the caller shows it. It deletes itself when closed.
    QMenu* _row_menu(QTreeWidgetItem* item);
    // The form now open, if any.
    DeviceDialog* device_dialog() const;
    // Reads the meter once on a thread of the page; the result goes to the dialog, if it is still
    // open then.
    void start_meter_test(DeviceDialog* dialog, const DeviceMeter& meter);
    // Meter tests whose thread has not handed back its result yet.
    std::size_t meter_tests_running() const { return meter_tests_.size(); }
    // The table's text of a device's data source: "模拟", or "Modbus TCP host:port/unit".
    static QString source_text(const std::optional<DeviceMeter>& meter);

    // The texts of the search entry and of the two filter boxes.
    QString search_var() const;
    QString type_filter_var() const;
    QString location_filter_var() const;

    // The displayed texts of every table row, in table order.
    std::vector<QStringList> table_rows() const;
    // The CSV text of the heading and of the given rows (UTF-8, byte-order mark, CRLF).
    static QByteArray csv_bytes(const std::vector<QStringList>& rows);
    // "设备列表_YYYYMMDD_HHMMSS.csv" at the window clock's now.
    QString proposed_export_name() const;
    // Where the save dialog of the export starts: the folder of the last export (this session, or
    // remembered in the user's settings) while it exists, else the documents folder, else home.
    QString export_folder() const;
    // The settings key of the remembered export folder.
    static constexpr const char* EXPORT_FOLDER_KEY = "device_page/export_folder";
    // True while the toolbar's buttons sit on a second line because one line is too narrow.
    bool toolbar_wrapped() const { return toolbar_wrapped_; }
    // True while the chart sits below the readings because beside them it would be too narrow.
    bool chart_below() const { return chart_below_; }

    // Widgets.
    QLineEdit* search_entry = nullptr;
    QComboBox* type_filter = nullptr;
    QComboBox* location_filter = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* add_button = nullptr;
    QTreeWidget* tree = nullptr;
    // "共 N 台" under the table, and the line shown inside the table while it has no rows.
    QLabel* count_label = nullptr;
    QLabel* empty_label = nullptr;
    QSplitter* splitter = nullptr;
    QScrollArea* details_scroll = nullptr;
    std::map<QString, QLabel*> basic_labels;
    std::map<QString, QLabel*> realtime_labels;
    std::unique_ptr<ChartHelper> device_chart;
    // The device last shown in the details box.
    std::optional<Row> current_device;

    // Text in the colour on the secondary background, the border colour when active; hand cursor.
    static QPushButton* _make_btn(QWidget* parent, const QString& text, std::string_view color);

private:
    friend class DeviceDialog;

    QWidget* build_toolbar(QWidget* parent);
    QWidget* build_table(QWidget* parent);
    QWidget* build_details(QWidget* parent);
    void show_context_menu(const QPoint& pos);
    QTreeWidgetItem* topmost_selected() const;
    void fit_columns();
    void arrange_toolbar();
    void arrange_details();
    void balance_split();
    void place_empty_label();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Each formats its part of the device's figures (read once per selection).
    void update_basic_info(std::int64_t device_id, const DeviceFigures& figures);
    void update_realtime(const DeviceFigures& figures);
    void update_chart(const DeviceFigures& figures);

    void finish_meter_test(std::uint64_t id, const MeterTest& result);

    QPointer<DeviceDialog> dialog_;
    struct MeterTestRun {
        std::thread thread;
        QPointer<DeviceDialog> dialog;  // read on the window thread only
        DeviceMeter meter;
    };
    std::map<std::uint64_t, MeterTestRun> meter_tests_;
    std::uint64_t next_meter_test_ = 0;

    QWidget* toolbar_ = nullptr;
    QWidget* toolbar_filters_ = nullptr;
    QWidget* toolbar_buttons_ = nullptr;
    QHBoxLayout* toolbar_first_row_ = nullptr;
    QHBoxLayout* toolbar_second_row_ = nullptr;
    bool toolbar_wrapped_ = false;

    QWidget* details_box_ = nullptr;
    QGridLayout* details_grid_ = nullptr;
    QWidget* details_left_ = nullptr;
    QWidget* details_readings_ = nullptr;
    QWidget* details_trend_ = nullptr;
    bool chart_below_ = false;
    // Set once the user drags the splitter: from then on the split is theirs.
    bool split_by_user_ = false;

    // The folder of the last export in this session (empty before the first).
    QString last_export_folder_;
};

}  // namespace ergovant
