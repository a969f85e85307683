#pragma once
// The alarm centre: the open alarms by level; every alarm in a table (newest first, sortable by any
// column, several rows selectable) with filters by state, level, type and device; open alarms of
// the same device, type and state folded into one row with their count, first and last time, which
// opens to show them; the operator's workflow on the selection (take in hand, resolve, delete), a
// patrol on demand, and the shown rows as an XLSX alarm report.
//
// Main thread only. Every figure comes from one call of the window's alarm engine,
// AlarmEngine::page_figures (one snapshot), read afresh at each refresh (a null engine counts as
// absent); the handler and handling time of each alarm come from the operation journal, where the
// workflow writes them. refresh() guards each of its steps by itself, writes one "[AlarmPage] ..."
// line on standard output for a step that fails and never throws. Every action is confirmed in a
// message box (through the window's Dialogs) and refreshes the status bar's alarm count.

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/alarm_engine.h"
#include "ui/handle_dialog.h"
#include "ui/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ergovant {

class AlarmPage final : public Page {
public:
    // Table columns, in display order.
    enum Column {
        TimeColumn,  // the newest of a folded row
        CountColumn,
        TypeColumn,
        LevelColumn,
        DeviceColumn,
        ContentColumn,
        StateColumn,
        HandlerColumn,
        HandledColumn,
        ResolvedColumn,
        FirstTimeColumn,  // the oldest of a folded row, empty for a single alarm
        ColumnCount
    };

    // Rows the table shows at most (the newest); the filters reach the others.
    static constexpr std::size_t MAX_ROWS = 2000;

    AlarmPage(QWidget* parent, MainWindow* main_window);
    ~AlarmPage() override;

    void refresh() override;
    // Rebuilds the table from the last figures with the present filters (no reading).
    void apply_filters();

    // The actions on the selected rows (a folded row stands for all its alarms).
    HandleDialog* _on_take_in_hand();
    HandleDialog* _on_resolve();
    void _on_delete();
    void _on_patrol();
    void _on_export();

    HandleDialog* handle_dialog() const { return dialog_.data(); }
    // The alarm ids of the selected rows, each once, in table order.
    std::vector<std::int64_t> selected_ids() const;
    // The alarms of the shown rows, in table order (a folded row gives its alarms, newest first).
    std::vector<AlarmRecord> shown_alarms() const;
    const std::optional<AlarmFigures>& figures() const { return figures_; }

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* urgent_label = nullptr;
    QLabel* serious_label = nullptr;
    QLabel* general_label = nullptr;
    QLabel* total_label = nullptr;
    QComboBox* state_filter = nullptr;
    QComboBox* level_filter = nullptr;
    QComboBox* type_filter = nullptr;
    QLineEdit* device_filter = nullptr;
    QCheckBox* fold_check = nullptr;
    QLabel* shown_label = nullptr;
    QPushButton* in_hand_button = nullptr;
    QPushButton* resolve_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* patrol_button = nullptr;
    QPushButton* export_button = nullptr;
    QTreeWidget* tree = nullptr;

    // The content column takes the table's spare width (and keeps its own width when there is none).
    bool eventFilter(QObject* watched, QEvent* event) override;

    void read_figures();
    void _refresh_counts();
    // One table row for these alarms (several: a folded row), and the rows of a folded row's alarms.
    void fill_row(QTreeWidgetItem* item, const std::vector<const AlarmRecord*>& members) const;
    void expand_group(QTreeWidgetItem* item);
    std::string name_of(const AlarmRecord& alarm) const;
    HandleDialog* open_handle_dialog(HandleDialog::Action action);
    // After a change: the page and the status bar's count.
    void after_change();

    std::optional<AlarmFigures> figures_;
    std::map<std::int64_t, std::string> device_names_;
    QPointer<HandleDialog> dialog_;
};

}  // namespace ergovant
