#pragma once
// The single application window: configures the root widget that start-up hands over (title, size,
// centring, dark theme), builds the navigation panel and the right side (title bar, content area,
// status bar), creates each page on first use and keeps it, and refreshes the visible page every
// 30 seconds. It holds the database manager and the seven business objects that every page shares,
// handed in by the program's root. It is not itself a widget: the root widget belongs to start-up,
// and the collector's thread to the root (background_services.h).
//
// Main thread only. The collector thread never touches the window; pages call only the collector's
// reading operations, from the main thread.

#include <QObject>
#include <QPointer>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "meter/register_map.h"
#include "ui/background_tasks.h"
#include "ui/page_registry.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;
class QFrame;

namespace ergovant {

class AlarmEngine;
class CarbonManager;
class CostCalculator;
class DatabaseManager;
class DeviceManager;
class Dialogs;
class EnergyCollector;
class EnergyPredictor;
class Page;
class PUECalculator;
class StrategyEngine;

// The business modules under their short names, in creation order (also the result of
// get_all_modules()). A null member is an absent module.
struct BusinessModules {
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<DeviceManager> device_mgr;
    std::shared_ptr<PUECalculator> pue_calc;
    std::shared_ptr<StrategyEngine> strategy_engine;
    std::shared_ptr<EnergyPredictor> predictor;
    std::shared_ptr<CarbonManager> carbon_mgr;
    std::shared_ptr<CostCalculator> cost_calc;
    std::shared_ptr<AlarmEngine> alarm_engine;
};

// One navigation entry: display name, page id, page class name.
struct NavEntry {
    std::string_view display_name;
    std::string_view page_id;
    std::string_view class_name;
};

// What start-up (or a test) may hand the window instead of its defaults.
struct MainWindowOptions {
    // The database manager the business objects are made on (when modules is not given).
    std::shared_ptr<DatabaseManager> db;
    // Used instead of creating the business objects (tests leave some empty to see a page cope).
    std::optional<BusinessModules> modules;
    // Every "now" of the window and of the business objects; default: the system clock.
    std::shared_ptr<Clock> clock;
    // Message boxes and file dialogs; default: the real Qt boxes.
    std::shared_ptr<Dialogs> dialogs;
    // Where pages are found; default: PageRegistry::program_pages().
    std::optional<PageRegistry> pages;
    // Whether the window applies the theme to the application (tests that build many windows may
    // apply it once themselves).
    bool apply_theme = true;
    // The meter register maps the device form offers; default: the built-in one.
    std::vector<RegisterMap> register_maps;
};

struct CollectReport;

class MainWindow : public QObject {
public:
    static constexpr std::array<NavEntry, 11> NAV_PAGES = {{
        {"能耗仪表盘", "dashboard", "DashboardPage"},
        {"设备管理", "device", "DevicePage"},
        {"PUE能效分析", "pue", "PuePage"},
        {"节能策略引擎", "strategy", "StrategyPage"},
        {"能耗预测", "predict", "PredictPage"},
        {"碳排放管理", "carbon", "CarbonPage"},
        {"电费成本", "cost", "CostPage"},
        {"告警中心", "alarm", "AlarmPage"},
        {"数据统计", "stats", "StatsPage"},
        {"日志查询", "log", "LogPage"},
        {"系统设置", "settings", "SettingsPage"},
    }};
    static constexpr int REFRESH_INTERVAL_MS = 30000;

    // Builds everything and shows the dashboard. Errors propagate to the caller (also a missing
    // database: the window never opens one itself).
    MainWindow(QWidget* root, Logger logger, MainWindowOptions options);
    ~MainWindow() override;

    // Shows the page of that id, creating it on first use; nothing happens for the current page.
    void show_page(const std::string& page_id);
    // Replaces the status bar's text.
    void show_status(const QString& text);

    // The whole set at once, under the short names.
    BusinessModules get_all_modules() const { return modules_; }
    // Clean-up: stops the refresh timer and closes the database. The background threads have been
    // joined by their owner before.
    void destroy();

    // The timer's work: refreshes the current page, writes the time into the status bar, re-arms.
    void _periodic_refresh();
    // A collection cycle has ended (called on this thread through a queued call from the collector
    // thread): the visible page shows its figures at once, and the status bar the cycle's real time
    // or, while collection fails, the cause in the danger colour.
    void on_collection_cycle(const CollectReport& report);
    void show_collection_status();
    // The line above every page while the database has no device or no reading yet.
    void update_first_run_hint();
    // Refreshes the visible page and the status bar, then re-arms the timer.
    void refresh_visible(const std::string& failure_prefix);
    // The open urgent and serious alarms at the right of the status bar, each in its level's colour;
    // a click on them opens the alarm page. Empty without an alarm engine.
    void show_alarm_count();

    // ---- attributes --------------------------------------------------------------------------------
    QWidget* root() const { return root_; }
    const Logger& logger() const { return logger_; }
    const std::shared_ptr<Clock>& clock() const { return clock_; }
    Dialogs& dialogs() const { return *dialogs_; }
    // The meter register maps known to the program (the built-in one first).
    const std::vector<RegisterMap>& register_maps() const { return register_maps_; }
    // Where the pages run their work off the window thread; joined when the window goes.
    BackgroundTasks& background_tasks() { return background_tasks_; }

    // The business modules: short names and their aliases (the very same objects).
    const std::shared_ptr<DatabaseManager>& db() const { return modules_.db; }
    const std::shared_ptr<DatabaseManager>& db_manager() const { return modules_.db; }
    const std::shared_ptr<DeviceManager>& device_mgr() const { return modules_.device_mgr; }
    const std::shared_ptr<DeviceManager>& device_manager() const { return modules_.device_mgr; }
    const std::shared_ptr<PUECalculator>& pue_calc() const { return modules_.pue_calc; }
    const std::shared_ptr<PUECalculator>& pue_calculator() const { return modules_.pue_calc; }
    const std::shared_ptr<StrategyEngine>& strategy_engine() const { return modules_.strategy_engine; }
    const std::shared_ptr<EnergyPredictor>& predictor() const { return modules_.predictor; }
    const std::shared_ptr<CarbonManager>& carbon_mgr() const { return modules_.carbon_mgr; }
    const std::shared_ptr<CarbonManager>& carbon_manager() const { return modules_.carbon_mgr; }
    const std::shared_ptr<CostCalculator>& cost_calc() const { return modules_.cost_calc; }
    const std::shared_ptr<CostCalculator>& cost_calculator() const { return modules_.cost_calc; }
    const std::shared_ptr<AlarmEngine>& alarm_engine() const { return modules_.alarm_engine; }

    // The collector, or null before start-up attaches it.
    const std::shared_ptr<EnergyCollector>& energy_collector() const { return energy_collector_; }
    void set_energy_collector(std::shared_ptr<EnergyCollector> collector);

    // ---- what the window shows (for start-up and tests) ------------------------------------------------
    std::optional<std::string> current_page_id() const { return current_page_; }
    Page* cached_page(const std::string& page_id) const;
    QPushButton* nav_button(const std::string& page_id) const;
    QString title_text() const;
    // The first-run line as shown; empty while hidden.
    QString first_run_hint() const;
    QString status_text() const;
    QLabel* alarm_count_label() const { return alarm_label_; }
    bool status_shows_failure() const { return collector_failure_.has_value(); }
    QStackedWidget* content_area() const { return content_area_; }
    QTimer* refresh_timer() const { return refresh_timer_; }

    // "ui.<id>_page" and "<Id>Page" of the naming rule.
    static std::string page_module_name(std::string_view page_id);
    static std::string page_class_name(std::string_view page_id);
    // The display name of an id in NAV_PAGES, or the id itself.
    static std::string display_name(std::string_view page_id);

private:
    void configure_root();
    void create_modules(const MainWindowOptions& options);
    void build_layout();
    void apply_highlight(const std::string& page_id);
    Page* _create_page(const std::string& page_id);
    void safe_refresh(Page* page);
    void arm_timer();

    QPointer<QWidget> root_;
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Dialogs> dialogs_;
    std::vector<RegisterMap> register_maps_;
    PageRegistry pages_;
    BusinessModules modules_;
    std::shared_ptr<EnergyCollector> energy_collector_;

    std::map<std::string, Page*> page_cache_;  // owned by the content area
    std::optional<std::string> current_page_;
    std::map<std::string, QPushButton*> nav_buttons_;
    QFrame* nav_panel_ = nullptr;
    QWidget* right_side_ = nullptr;
    QStackedWidget* content_area_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* first_run_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* alarm_label_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    std::optional<std::string> collector_failure_;  // the cause while collection fails
    // Last, so that it goes first: the page workers are joined before anything they were given.
    BackgroundTasks background_tasks_;
};

// A text for the second error record of a failure: the exception's type and message (C++ keeps no
// call stack in an exception).
std::string exception_trace_text(const std::exception& e);

}  // namespace ergovant
