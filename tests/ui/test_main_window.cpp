/*
 * Tests of MainWindow: the names behind its navigation entries, its size on the screen, its
 * start-up log lines and highlight, lazy page building through a PageRegistry of factories, error
 * dialogs for missing or failing pages, periodic refresh and collection cycles in the status bar,
 * module accessors, clean-up and the contrast of the accent button style. CountingPage factories
 * replace the real pages so tests can count builds and refreshes. ScriptedDialogs records each
 * dialog instead of showing it, and the log sink collects messages by level for exact comparison.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <cmath>
#include <stdexcept>

#include "base/config.h"
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/device_manager.h"
#include "core/energy_collector.h"
#include "core/predictor.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "ui/page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

// A page that counts what the window does with it.
struct Counters {
    // Shared by reference with every page one factory builds, so the counts survive as long as the
    // fixture.
    int built = 0;
    int refreshed = 0;
};

// Counts its construction and each refresh; a refresh counts before it throws, so a failing
// refresh is still seen.
class CountingPage final : public Page {
public:
    CountingPage(QWidget* parent, MainWindow* window, Counters& counters, bool throw_on_refresh)
        : Page(parent, window), counters_(counters), throw_on_refresh_(throw_on_refresh) {
        ++counters_.built;
    }
    void refresh() override {
        ++counters_.refreshed;
        if (throw_on_refresh_) throw std::runtime_error("数据源不可用");
    }

private:
    Counters& counters_;
    bool throw_on_refresh_;
};

// The counters are captured by reference and must outlive every page the factory builds; the
// fixture members do.
PageFactory counting(Counters& counters, bool throw_on_refresh = false) {
    return [&counters, throw_on_refresh](QWidget* parent, MainWindow& window) -> Page* {
        return new CountingPage(parent, &window, counters, throw_on_refresh);
    };
}

QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

class MainWindowTest : public WindowFixture {
protected:
    Counters dashboard, device;

    // Registers only the dashboard and device pages, keyed by module and class name; any other
    // entry has no factory.
    MainWindow& open_counting(bool dashboard_throws = false) {
        PageRegistry pages;
        pages.register_page("ui.dashboard_page", "DashboardPage", counting(dashboard, dashboard_throws));
        pages.register_page("ui.device_page", "DevicePage", counting(device));
        auto o = options();
        o.pages = pages;
        return open_window(o);
    }
};

}  // namespace

TEST(MainWindowNaming, ModuleAndClassNamesOfAllElevenEntries) {
    for (const NavEntry& entry : MainWindow::NAV_PAGES) {
        // Class and module names follow from the page id alone, as the loop checks for each entry.
        EXPECT_EQ(MainWindow::page_class_name(entry.page_id), entry.class_name);
        EXPECT_EQ(MainWindow::page_module_name(entry.page_id), "ui." + std::string(entry.page_id) + "_page");
    }
    // Case in the id is normalised before the class name is built.
    EXPECT_EQ(MainWindow::page_class_name("PREDICT"), "PredictPage");
    EXPECT_EQ(MainWindow::display_name("pue"), "PUE能效分析");
    // An unknown id falls back to itself as its display name.
    EXPECT_EQ(MainWindow::display_name("nowhere"), "nowhere");
}

TEST_F(MainWindowTest, FitsItselfToTheScreenItOpensOn) {
    QWidget parent;
    // The window sizes its parent, not itself. On a 1920 x 1080 area the size is 1280 x 800; on
    // 1024 x 600 it is 1024 x 600; on a 700-wide area the width stays at the 800 minimum.
    MainWindow w(&parent, log.logger, options());
    // 1280 x 800 where the screen allows, never more than the screen, never less than the minimum.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(parent.size(), QSize(std::max(800, std::min(1280, area.width())),
                                   std::max(470, std::min(800, area.height()))));
    // The window must lie inside the available area unless that area is smaller than the minimum
    // size.
    EXPECT_TRUE(area.contains(QRect(parent.pos(), parent.size())) || area.width() < 800 ||
                area.height() < 470);
}

TEST_F(MainWindowTest, OpensOnTheDashboardWithItsLogLinesTitleAndHighlight) {
    MainWindow& w = open_window();

    EXPECT_EQ(root->windowTitle(), "Ergovant");
    EXPECT_EQ(root->minimumSize(), QSize(800, 470));
    EXPECT_EQ(w.current_page_id(), "dashboard");
    // The title keeps its two leading spaces.
    EXPECT_EQ(w.title_text(), "  能耗仪表盘");
    EXPECT_EQ(w.status_text(), "系统已就绪 | 正在等待能耗数据 ...");

    const std::vector<std::string> expected = {
        "业务核心模块初始化完成（共 7 个业务管理器 + 1 个数据库管理器）",
        "页面实例化成功: ui.dashboard_page.DashboardPage",
        "页面切换: dashboard -> 能耗仪表盘",
        "主窗口初始化完成，默认页面: 能耗仪表盘",
    };
    // Exactly these four info lines, in this order, come out of start-up.
    EXPECT_EQ(log.sink->texts(spdlog::level::info), expected);

    // The highlight as painted: the current entry in the accent colour, the others on the background.
    EXPECT_EQ(pixel_of(w.nav_button("dashboard"), 3, 3), qcolor(config::COLOR_ACCENT));
    EXPECT_EQ(pixel_of(w.nav_button("device"), 3, 3), qcolor(config::COLOR_BG));
    EXPECT_EQ(w.nav_button("dashboard")->cursor().shape(), Qt::PointingHandCursor);
    ASSERT_EQ(w.nav_button("settings")->text(), "系统设置");

    // The refresh timer is armed once, 30 s ahead.
    EXPECT_TRUE(w.refresh_timer()->isActive());
    // A single-shot timer must be re-armed by each refresh, as the periodic refresh test checks.
    EXPECT_TRUE(w.refresh_timer()->isSingleShot());
    EXPECT_EQ(w.refresh_timer()->interval(), 30000);
}

TEST_F(MainWindowTest, PagesAreBuiltOnceAndRefreshedAtEveryShowing) {
    MainWindow& w = open_counting();
    EXPECT_EQ(dashboard.built, 1);
    // Opening builds the dashboard and refreshes it once; the device page is not built until it is
    // first shown.
    EXPECT_EQ(dashboard.refreshed, 1);

    // Clicking the highlighted entry again does nothing, not even a refresh.
    w.nav_button("dashboard")->click();
    EXPECT_EQ(dashboard.refreshed, 1);

    w.nav_button("device")->click();
    EXPECT_EQ(w.current_page_id(), "device");
    EXPECT_EQ(w.title_text(), "  设备管理");
    EXPECT_EQ(w.content_area()->currentWidget(), w.cached_page("device"));
    EXPECT_EQ(pixel_of(w.nav_button("device"), 3, 3), QColor(to_qstring(config::COLOR_ACCENT)));
    EXPECT_EQ(pixel_of(w.nav_button("dashboard"), 3, 3), QColor(to_qstring(config::COLOR_BG)));

    w.nav_button("dashboard")->click();
    EXPECT_EQ(dashboard.built, 1);
    EXPECT_EQ(device.built, 1);
    // Coming back uses the cached dashboard: no second build, one more refresh.
    EXPECT_EQ(dashboard.refreshed, 2);
    EXPECT_EQ(device.refreshed, 1);

    // The periodic refresh touches the visible page only and re-arms; with no cycle run yet the
    // status bar says it is waiting, never the time of the refresh as if data had come in.
    w._periodic_refresh();
    EXPECT_EQ(dashboard.refreshed, 3);
    EXPECT_EQ(device.refreshed, 1);
    EXPECT_EQ(w.status_text(), "系统已就绪 | 正在等待能耗数据 ...");
    EXPECT_TRUE(w.refresh_timer()->isActive());
}

TEST_F(MainWindowTest, EntryWithoutAPageShowsTheDialogAndChangesNothing) {
    MainWindow& w = open_counting();
    log.sink->clear();

    for (int click = 1; click <= 2; ++click) {
        // Predict has no factory. A failure is not cached, so the second click tries again and
        // raises the same dialog.
        w.nav_button("predict")->click();
        ASSERT_EQ(dialogs->count(Kind::Error), static_cast<std::size_t>(click));
        EXPECT_EQ(dialogs->last()->title, "页面加载失败");
        EXPECT_EQ(dialogs->last()->text,
                  "无法加载页面模块：ui.predict_page\n\n可能原因：\n1. 页面文件尚未创建（predict_page）\n"
                  "2. 文件中存在语法错误\n3. 文件内的 import 语句有问题\n\n技术细节：未找到页面模块 "
                  "'ui.predict_page'");
        EXPECT_EQ(w.current_page_id(), "dashboard");
        EXPECT_EQ(w.title_text(), "  能耗仪表盘");
        EXPECT_EQ(w.content_area()->currentWidget(), w.cached_page("dashboard"));
        EXPECT_EQ(w.cached_page("predict"), nullptr);
        EXPECT_EQ(pixel_of(w.nav_button("dashboard"), 3, 3), QColor(to_qstring(config::COLOR_ACCENT)));
        EXPECT_EQ(pixel_of(w.nav_button("predict"), 3, 3), QColor(to_qstring(config::COLOR_BG)));
    }
    // The import failure is logged at error level once per click.
    EXPECT_EQ(log.sink->count(spdlog::level::err,
                              "页面模块导入失败: ui.predict_page - 未找到页面模块 'ui.predict_page'"),
              2u);
    // Failed switches never refresh the page that stays current.
    EXPECT_EQ(dashboard.refreshed, 1);
}

TEST_F(MainWindowTest, MissingClassAndFailingConstructionGiveTheirDialogs) {
    PageRegistry pages;
    Counters counters;
    pages.register_page("ui.dashboard_page", "DashboardPage", counting(counters));
    // The module is found but the class is registered under another name, so the factory is never
    // called.
    pages.register_page("ui.predict_page", "ForecastPage", counting(counters));
    pages.register_page("ui.carbon_page", "CarbonPage",
                        [](QWidget*, MainWindow&) -> Page* { throw std::runtime_error("碳排放数据表损坏"); });
    pages.register_page("ui.cost_page", "CostPage",
                        [](QWidget*, MainWindow&) -> Page* { throw PageLoadError("缺少页面资源"); });
    auto o = options();
    o.pages = pages;
    MainWindow& w = open_window(o);

    w.show_page("predict");
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->title, "页面加载失败");
    EXPECT_EQ(dialogs->last()->text,
              "找不到页面类：PredictPage\n\n请确认文件 ui/predict_page 已创建，\n且顶部定义了 class "
              "PredictPage(QFrame)");
    // The expected class name is derived from the page id, not taken from the registry.
    EXPECT_EQ(log.sink->count(
                  spdlog::level::err,
                  "页面模块 ui.predict_page 中找不到类 PredictPage，请确认页面文件是否已创建且类名正确"),
              1u);

    w.show_page("carbon");
    ASSERT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(dialogs->last()->title, "页面初始化异常");
    EXPECT_EQ(dialogs->last()->text,
              "页面 carbon 初始化时发生了错误：\n\n碳排放数据表损坏\n\n详细信息请查看日志文件");
    // A generic exception from a factory gives the initialisation dialog and an error log line
    // naming module and class.
    EXPECT_EQ(log.sink->count(spdlog::level::err, "页面实例化异常: ui.carbon_page.CarbonPage"), 1u);

    w.show_page("cost");
    ASSERT_EQ(dialogs->requests.size(), 3u);
    EXPECT_EQ(dialogs->last()->title, "页面加载失败");
    // A PageLoadError is reported as a load failure, with its message as the technical detail.
    EXPECT_TRUE(dialogs->last()->text.endsWith("技术细节：缺少页面资源"));

    EXPECT_EQ(w.current_page_id(), "dashboard");
    // Only the dashboard was built; none of the failing entries produced a page.
    EXPECT_EQ(counters.built, 1);
}

TEST_F(MainWindowTest, ThrowingRefreshLogsOneWarningPerRefreshAndThePageStays) {
    MainWindow& w = open_counting(/*dashboard_throws=*/true);
    const std::string warning = "页面 refresh() 执行异常: dashboard - 数据源不可用";
    EXPECT_EQ(w.current_page_id(), "dashboard");
    // The refresh at opening already logs one warning.
    EXPECT_EQ(log.sink->count(spdlog::level::warn, warning), 1u);

    w._periodic_refresh();
    w._periodic_refresh();
    // Two more refreshes make three warnings and no others; the page stays current and the status
    // does not change.
    EXPECT_EQ(log.sink->count(spdlog::level::warn, warning), 3u);
    EXPECT_EQ(log.sink->texts(spdlog::level::warn).size(), 3u);
    EXPECT_EQ(dashboard.refreshed, 3);
    EXPECT_EQ(w.status_text(), "系统已就绪 | 正在等待能耗数据 ...");

    w.nav_button("device")->click();
    EXPECT_EQ(w.current_page_id(), "device");
}

// An empty registry makes even the default dashboard fail on the first showing.
TEST_F(MainWindowTest, FirstShowingFailureLeavesContentAndTitleEmpty) {
    auto o = options();
    o.pages = PageRegistry{};
    MainWindow& w = open_window(o);
    EXPECT_FALSE(w.current_page_id().has_value());
    EXPECT_EQ(w.title_text(), "");
    EXPECT_EQ(w.content_area()->count(), 0);
    EXPECT_EQ(dialogs->count(Kind::Error), 1u);
    // The timer still runs: a refresh without a page only writes the status.
    w._periodic_refresh();
    EXPECT_EQ(w.status_text(), "系统已就绪 | 正在等待能耗数据 ...");
}

TEST_F(MainWindowTest, EachCycleRefreshesTheVisiblePageAndShowsItsTimeOrItsFailure) {
    MainWindow& w = open_counting();
    sql_execute(*db,
                "INSERT INTO devices (name, device_type, rated_power, status) VALUES ('SRV-01', '服务器', 5, "
                "'运行中')");
    // The collector shares the window's database, logger and clock, so its cycle sees the device
    // inserted above.
    auto collector = std::make_shared<EnergyCollector>(db, w.logger(), clock);
    w.set_energy_collector(collector);
    const int before = dashboard.refreshed;
    const CollectReport cycle = collector->collect_once();
    // The clock has moved on since the cycle: the bar shows when the data was collected.
    clock->set(test_now().add_seconds(25));
    // The text uses the cycle's own timestamp, so moving the clock 25 s must not change it.
    w.on_collection_cycle(cycle);
    EXPECT_EQ(dashboard.refreshed, before + 1);
    EXPECT_EQ(w.status_text(), QString::fromStdString("数据同步中 ... 最后采集: " + cycle.timestamp));
    EXPECT_FALSE(w.status_shows_failure());

    CollectReport failed = cycle;
    failed.failure = "数据库被其他程序占用，采集暂停";
    // A cycle carrying a failure shows a warning sign and its message, and marks the status as a
    // failure.
    w.on_collection_cycle(failed);
    EXPECT_EQ(w.status_text(), "⚠ 采集失败：数据库被其他程序占用，采集暂停");
    EXPECT_TRUE(w.status_shows_failure());
    // A timed refresh keeps the failure in sight until a cycle succeeds again.
    w._periodic_refresh();
    EXPECT_TRUE(w.status_shows_failure());
    // Only a successful cycle clears the failure mark.
    w.on_collection_cycle(cycle);
    EXPECT_FALSE(w.status_shows_failure());
    w.set_energy_collector(nullptr);
}

TEST_F(MainWindowTest, BusinessModulesAliasesAndCleanUp) {
    MainWindow& w = open_counting();
    const BusinessModules all = w.get_all_modules();
    // The bundle holds the same shared pointers the window's accessors return, and each long
    // accessor name matches its short one.
    EXPECT_EQ(all.db, db);
    EXPECT_EQ(w.db_manager(), w.db());
    EXPECT_EQ(w.device_manager(), w.device_mgr());
    EXPECT_EQ(w.pue_calculator(), w.pue_calc());
    EXPECT_EQ(w.carbon_manager(), w.carbon_mgr());
    EXPECT_EQ(w.cost_calculator(), w.cost_calc());
    EXPECT_EQ(all.device_mgr, w.device_mgr());
    EXPECT_EQ(all.pue_calc, w.pue_calc());
    EXPECT_EQ(all.strategy_engine, w.strategy_engine());
    EXPECT_EQ(all.predictor, w.predictor());
    EXPECT_EQ(all.carbon_mgr, w.carbon_mgr());
    EXPECT_EQ(all.cost_calc, w.cost_calc());
    EXPECT_EQ(all.alarm_engine, w.alarm_engine());
    for (const void* module :
         {static_cast<const void*>(all.device_mgr.get()), static_cast<const void*>(all.pue_calc.get()),
          static_cast<const void*>(all.strategy_engine.get()), static_cast<const void*>(all.predictor.get()),
          static_cast<const void*>(all.carbon_mgr.get()), static_cast<const void*>(all.cost_calc.get()),
          static_cast<const void*>(all.alarm_engine.get())})
        EXPECT_NE(module, nullptr);
    // No collector is attached unless one is set.
    EXPECT_EQ(w.energy_collector(), nullptr);

    // Without a collector the clean-up skips the stop step: three lines.
    log.sink->clear();
    // Closing the database and stopping the refresh timer are both part of destroy.
    w.destroy();
    const std::vector<std::string> expected = {"主窗口正在关闭，执行清理 ...", "数据库连接已关闭",
                                               "主窗口清理完成"};
    EXPECT_EQ(log.sink->texts(spdlog::level::info), expected);
    EXPECT_TRUE(db->is_closed());
    EXPECT_FALSE(w.refresh_timer()->isActive());
    // The manager reconnects for a later query.
    EXPECT_EQ(db->get_table_count("devices"), 0);
}

namespace {

// Relative luminance of a colour after the WCAG definition: each sRGB channel in 0..1 is
// linearised, then weighted. White gives 1.0 and black 0.0.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Ratio from 1 for equal colours up to 21 for black on white: (1.0 + 0.05) / (0.0 + 0.05) = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The accent buttons (message boxes, forms) must be readable: their text against the accent
// background reaches the 4.5:1 of ordinary text.
TEST(Theme, ButtonTextStandsOutFromTheAccent) {
    QWidget holder;
    // The full application style sheet is applied to the holder so the button picks up the accent
    // style it has everywhere else.
    holder.setStyleSheet(ergovant::build_style_sheet());
    QPushButton button(QStringLiteral("确定确定"), &holder);
    button.resize(120, 40);
    holder.resize(140, 60);
    holder.show();
    // The holder is shown and events are processed so the button is polished and painted before
    // grab.
    QApplication::processEvents();
    const QImage image = button.grab().toImage();
    // Pixel (2, 2) lies on the button's background, clear of the text.
    const QColor background = image.pixelColor(2, 2);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(background, image.pixelColor(x, y)));
    EXPECT_EQ(background, QColor(ergovant::to_qstring(ergovant::config::COLOR_ACCENT)));
    EXPECT_GE(best, 4.5);
}
