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
#include <vector>

#include "base/row.h"
#include "core/device_manager.h"
#include "core/device_meter.h"
#include "ui/chart_helper.h"
#include "ui/device_dialog.h"
#include "ui/page.h"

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
    DeviceDialog* _open_device_dialog(std::optional<Device> device = std::nullopt,
                                      std::optional<DeviceMeter> meter = std::nullopt);
    // The edit form for the device of that table row (double click or the row's context menu).
    // Nullptr when the device cannot be read.
    DeviceDialog* _open_edit_dialog(QTreeWidgetItem* item);
    // The context menu of a table row ("编辑设备"); the caller shows it. It deletes itself when closed.
    QMenu* _row_menu(QTreeWidgetItem* item);
    // The form now open, if any.
    DeviceDialog* device_dialog() const;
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

    std::map<QString, QLabel*> basic_labels;
    std::map<QString, QLabel*> realtime_labels;
    std::unique_ptr<ChartHelper> device_chart;
    // The device last shown in the details box.
    std::optional<Device> current_device;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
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

    QPointer<DeviceDialog> dialog_;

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
