#pragma once
// The log page: two tabs. "系统日志" shows system.log with its rotated files, newest record first,
// coloured by level, filtered by lowest level, days, logger name and free text; a follow mode shows
// records as they are written. "操作日志" shows the operation journal (time, operator, type,
// content) with the same days and text filters and the operation type. What a tab shows can be
// exported to XLSX.
//
// Main thread only. Up to 30 MB of log is read and split off the window thread (through the
// window's BackgroundTasks), so the window stays responsive while it loads; the result comes back
// to the window thread, and is dropped when the page has gone meanwhile. Follow mode polls the live file once
// a second and reads only what was added (a rotation makes it read everything again). The journal's rows come
// from one call, OperationJournal::entries. refresh() re-reads the journal (the log follows by itself) and
// writes one "[LogPage] ..." line on standard output for a step that fails.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/operation_journal.h"
#include "core/system_log.h"
#include "ui/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;

namespace ergovant {

class LogTableModel;

class LogPage final : public Page {
public:
    LogPage(QWidget* parent, MainWindow* main_window);
    ~LogPage() override;

    void refresh() override;

    // Reads the log from another file (tests, and a log kept elsewhere); starts a new load.
    void set_log_file(const std::string& path);
    const std::string& log_file() const { return log_file_; }
    // Lets the event loop run until the load in progress has ended, at most timeout_ms.
    bool wait_for_load(int timeout_ms);
    bool loading() const { return loading_; }

    // "筛选": checks the dates, then applies every filter to both tabs. False when a date is refused.
    bool _on_filter();
    // One poll of follow mode (the timer's work).
    void _follow_tick();
    // Exports what the current tab shows.
    void _on_export();

    // What the log tab shows, newest first: time, level, logger, message.
    std::vector<QStringList> log_rows() const;
    // What the journal tab shows, newest first: time, operator, type, content.
    std::vector<QStringList> journal_rows() const;
    // The colour of a level's rows.
    static QColor level_color(std::string_view level);

    QString export_folder() const;
    static constexpr const char* EXPORT_FOLDER_KEY = "log_page/export_folder";

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QTabWidget* tabs = nullptr;
    QComboBox* level_combo = nullptr;
    QLineEdit* from_entry = nullptr;
    QLineEdit* to_entry = nullptr;
    QLabel* from_error = nullptr;
    QLabel* to_error = nullptr;
    QLineEdit* logger_entry = nullptr;
    QComboBox* type_combo = nullptr;
    QLineEdit* text_entry = nullptr;
    QPushButton* filter_button = nullptr;
    QCheckBox* follow_check = nullptr;
    QPushButton* export_button = nullptr;
    QLabel* log_status = nullptr;
    QTableView* log_view = nullptr;
    QTreeWidget* journal_tree = nullptr;
    QTimer* follow_timer = nullptr;

    void start_load();
    // complete: false for the first, partial result (the newest records), true for the whole log.
    void on_loaded(std::shared_ptr<LogRead> read, std::uint64_t generation, bool complete);
    void apply_log_filter();
    void show_journal();
    void show_log_status();

    std::string log_file_;
    std::vector<LogEntry> entries_;  // oldest first
    LogTexts texts_;                 // the log text the entries point into
    LogPosition position_;
    LogFilter filter_;
    JournalFilter journal_filter_;
    LogTableModel* model_ = nullptr;
    bool loading_ = false;
    std::uint64_t generation_ = 0;  // a newer load makes an older result stale
    std::uint64_t bytes_read_ = 0;
    QString last_export_folder_;
};

}  // namespace ergovant
