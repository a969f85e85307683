#pragma once
// The settings page: the two carbon settings kept in the database (the grid emission factor and the
// annual reduction target) with this year's progress against the target, the default tariff (edited
// on the cost page), the build-time thresholds, an overview of the database file, and the
// maintenance tasks: backup, quick check, rebuilding the hourly roll-ups, optimising, and importing
// meter history from a CSV file (core/reading_import.h).
//
// Main thread only. The figures come from one call, SystemSettings::page_figures, read afresh at
// each refresh with the window's carbon manager and cost calculator (either may be missing; the
// database manager too, then the page shows what it can). refresh() guards each of its steps and
// writes one "[SettingsPage] ..." line on standard output for a step that fails.
//
// Inputs are checked by the validators before anything is written: a refused input gets its reason
// in red beside it and keeps what was typed. Every change is confirmed in a message box and goes
// into the operation journal.
//
// A maintenance task runs off the window thread (through the window's BackgroundTasks) with a
// database connection of its own (the collector keeps writing through the shared one meanwhile); it
// reports progress and its end to the window thread, and never touches a widget itself. One task
// runs at a time; backup, rebuild and import can be cancelled. The page going cancels a running
// task; the window waits for its thread.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/system_settings.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace ergovant {

class SettingsPage final : public Page {
public:
    SettingsPage(QWidget* parent, MainWindow* main_window);
    ~SettingsPage() override;

    void refresh() override;

    // "保存" beside each carbon input: validation, confirmation, write, journal.
    void _on_save_factor();
    void _on_save_target();
    // The tariff box's link to the cost page.
    void _on_open_cost_page();

    // The maintenance buttons. Each starts its task (after the file dialog or the confirmation)
    // and returns at once; false when nothing was started.
    bool _on_backup();
    bool _on_quick_check();
    bool _on_rebuild_rollups();
    bool _on_optimize();
    // Asks for a CSV file, imports it in the background, then shows the import's report (the same
    // text as `ergovant import readings`) in a message box.
    bool _on_import_readings();
    // Asks the running task to stop, where it can.
    void cancel_task();

    bool task_running() const { return task_running_; }
    // Lets the event loop run until the running task has reported its end, at most timeout_ms;
    // true when no task is running any more.
    bool wait_for_task(int timeout_ms);
    // The last task's outcome line, as shown under the progress bar.
    QString task_result_text() const;

    // "数据库备份_YYYYMMDD_HHMMSS.db" at the window clock's now.
    QString proposed_backup_name() const;
    // Where the backup dialog starts: the last folder chosen, else Documents, else home.
    QString backup_folder() const;
    static constexpr const char* BACKUP_FOLDER_KEY = "settings_page/backup_folder";
    static constexpr const char* IMPORT_FOLDER_KEY = "settings_page/import_folder";

    std::map<QString, QLabel*> data_labels;  // by caption: "数据库文件", "文件大小", ...

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* progress_label = nullptr;  // this year's carbon against the target
    QLineEdit* factor_entry = nullptr;
    QLabel* factor_error = nullptr;
    QPushButton* save_factor_button = nullptr;
    QLineEdit* target_entry = nullptr;
    QLabel* target_error = nullptr;
    QPushButton* save_target_button = nullptr;
    QLabel* plan_label = nullptr;
    QPushButton* cost_page_button = nullptr;
    QTreeWidget* table_tree = nullptr;  // table, rows
    QPushButton* backup_button = nullptr;
    QPushButton* check_button = nullptr;
    QPushButton* rebuild_button = nullptr;
    QPushButton* optimize_button = nullptr;
    QPushButton* import_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QProgressBar* task_progress = nullptr;
    QLabel* task_label = nullptr;

    // What a worker hands back: runs on the window thread once the work is done.
    using Finish = std::function<void()>;
    using Work =
        std::function<Finish(const std::function<void(int)>& progress, const std::atomic<bool>& cancel)>;

    void build_carbon_box(QWidget* body);
    void build_tariff_box(QWidget* body);
    void build_constants_box(QWidget* body);
    void build_data_box(QWidget* body);
    void build_maintenance_box(QWidget* body);

    void show_carbon(const std::optional<SettingsFigures>& figures);
    void show_tariff(const std::optional<SettingsFigures>& figures);
    void show_data(const std::optional<SettingsFigures>& figures);

    // Starts work on the worker thread with the task's title; false while another task runs.
    bool start_task(const QString& title, bool cancellable, Work work);
    void on_task_progress(int percent);
    void on_task_done(const Finish& finish);
    void set_task_result(const QString& text, bool ok);
    // A connection of a maintenance task's own, on its worker thread: the window keeps the shared one.
    static std::shared_ptr<DatabaseManager> worker_connection(const std::string& path);
    // The database file for a maintenance task; empty while a task runs, or (with a message box)
    // when there is no database.
    std::string task_database(const QString& title);

    std::uint64_t task_ = 0;  // the running (or last) task's id with the window's BackgroundTasks
    bool task_running_ = false;
    bool factor_edited_ = false;
    bool target_edited_ = false;
    QString last_backup_folder_;
    QString last_import_folder_;
};

}  // namespace ergovant
