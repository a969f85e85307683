#include <QApplication>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/energy_collector.h"
#include "exe_runner.h"
#include "store/init_db.h"
#include "ui/app.h"
#include "ui/background_services.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

std::ptrdiff_t position_of(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// Sets an environment variable for one scope and puts the old value back.
class EnvOverride {
public:
    explicit EnvOverride(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        unsetenv(name);
    }
    ~EnvOverride() {
        if (old_) setenv(name_, old_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(Startup, LogLinesInOrderThenCleanUpJoinsTheCollector) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("start.db"));
    TestLogger log;
    std::shared_ptr<EnergyCollector> collector_seen;

    const auto clock = std::make_shared<FixedClock>(test_now());
    // The threads are the caller's, as they are the program's root's.
    BackgroundServices services(db, log.logger, clock, make_random_source(), {});
    StartupOptions options;
    options.logger = log.logger;
    options.db = db;
    options.clock = clock;
    options.dialogs = std::make_shared<ScriptedDialogs>();
    options.services = &services;
    options.before_event_loop = [&](MainWindow& window) {
        collector_seen = window.energy_collector();
        // The window closes as soon as the event loop runs.
        QTimer::singleShot(0, QApplication::instance(), [] { QApplication::closeAllWindows(); });
    };
    int argc = 1;
    char name[] = "ergovant";
    char* argv[] = {name, nullptr};
    int status = -1;
    const std::string out = capture_report([&] { status = run_startup(argc, argv, options); });

    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("建表完成：成功 9 张，失败 0 张"), std::string::npos) << out;
    ASSERT_NE(collector_seen, nullptr);

    const std::string rule(60, '=');
    const std::vector<std::string> main_thread = {
        rule,
        "正在启动 Ergovant v1.0.0 ...",
        "数据库路径: " + dir.file("start.db"),
        rule,
        "正在初始化数据库 ...",
        "数据库初始化完成",
        "业务核心模块初始化完成（共 7 个业务管理器 + 1 个数据库管理器）",
        "页面实例化成功: ui.dashboard_page.DashboardPage",
        "页面切换: dashboard -> 能耗仪表盘",
        "主窗口初始化完成，默认页面: 能耗仪表盘",
        "加载设备信息完成：共 0 台设备",
        "能耗数据采集线程已启动（守护线程）",
        "进入主界面事件循环，等待用户操作 ...",
        // Joined as soon as the event loop ends, before the window closes the database.
        "能耗采集线程已停止",
        "主窗口正在关闭，执行清理 ...",
    };
    std::vector<std::string> info = log.sink->texts(spdlog::level::info);
    // The collector thread's own lines may fall anywhere after the device-count line.
    const std::ptrdiff_t thread_start = position_of(info, "能耗采集线程启动，采集间隔=30 秒");
    ASSERT_GE(thread_start, 0);
    EXPECT_GT(thread_start, position_of(info, "加载设备信息完成：共 0 台设备"));
    std::vector<std::string> own;
    for (const auto& line : info)
        if (line.rfind("能耗采集线程启动", 0) != 0 && line.rfind("收到停止指令", 0) != 0 &&
            line.rfind("能耗采集线程已停止，累计采集", 0) != 0)
            own.push_back(line);
    ASSERT_GE(own.size(), main_thread.size());
    EXPECT_EQ(
        std::vector<std::string>(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(main_thread.size())),
        main_thread);
    // The stop is confirmed only once the thread has ended.
    EXPECT_LT(position_of(info, "能耗采集线程已停止，累计采集 0 次"),
              position_of(info, "能耗采集线程已停止"));
    EXPECT_EQ(info.back(), "主窗口清理完成");
}

TEST(Startup, DatabaseThatCannotHoldTablesTakesFailurePathA) {
    TempDir dir;
    // A folder where the database file should be: no table can be created.
    std::filesystem::create_directories(dir.path() / "occupied.db");
    TestLogger log;
    StartupOptions options;
    options.logger = log.logger;
    options.db = DatabaseManager::open_independent(dir.file("occupied.db"));
    int argc = 1;
    char name[] = "ergovant";
    char* argv[] = {name, nullptr};
    int status = -1;
    const std::string out = capture_report([&] { status = run_startup(argc, argv, options); });
    EXPECT_EQ(status, 1);
    // Named for its cause before any table is tried.
    EXPECT_NE(
        out.find("[错误] 数据库初始化失败: 没有权限读写数据库文件或其所在目录：" + dir.file("occupied.db")),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("请检查数据库路径是否有写入权限\n"), std::string::npos) << out;
    EXPECT_EQ(log.sink->count(spdlog::level::info, "数据库初始化完成"), 0u);
}

TEST(Startup, AForeignLockEndsStartUpAfterABoundedWaitWithItsCause) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto holder = DatabaseManager::open_independent(dir.file("test.db"));
    TestLogger log;
    StartupOptions options;
    options.logger = log.logger;
    options.db = db;
    options.lock_wait_ms = 300;
    int argc = 1;
    char name[] = "ergovant";
    char* argv[] = {name, nullptr};
    int status = -1;
    std::string out;
    holder->write_unit([&](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES ('held', '服务器')");
        out = capture_report([&] { status = run_startup(argc, argv, options); });
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("数据库被其他程序占用：" + dir.file("test.db")), std::string::npos) << out;
}

TEST(Startup, AMissingColumnTakesTheStartUpFailurePathNamingIt) {
    TempDir dir;
    auto db = make_test_db(dir);
    ASSERT_TRUE(sql_execute_ddl(*db, "ALTER TABLE devices DROP COLUMN rated_power"));
    TestLogger log;
    StartupOptions options;
    options.logger = log.logger;
    options.db = db;
    int argc = 1;
    char name[] = "ergovant";
    char* argv[] = {name, nullptr};
    int status = -1;
    const std::string out = capture_report([&] { status = run_startup(argc, argv, options); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("[错误] 数据库初始化失败: 数据表缺少数据列：devices.rated_power"), std::string::npos)
        << out;
}

TEST(Startup, QtsOwnTextsAreChinese) {
    auto* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(install_qt_translations(*app), 1) << "qt6-translations-l10n is part of the install script";
    // The file dialog's column titles, which showed "Name" and "Size".
    EXPECT_NE(QCoreApplication::translate("QFileSystemModel", "Name"), QStringLiteral("Name"));
    EXPECT_NE(QCoreApplication::translate("QFileSystemModel", "Size"), QStringLiteral("Size"));
    // Leave the application as the other tests expect it.
    for (auto* t : app->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// SIGTERM (and SIGINT) close the window as its close button does: the clean-up runs, the collector
// is joined, and the exit status is 0.
TEST(Startup, SigtermClosesTheWindowCleanly) {
    ExeSandbox box;
    const std::string exe = (box.dir().path() / "ergovant").string();
    const std::string log = (box.data_dir() / "system.log").string();
    // Start it, wait for the event loop (at most 60 s), send SIGTERM, report the exit status.
    const std::string script = "QT_QPA_PLATFORM=offscreen '" + exe + "' >/dev/null 2>&1 & pid=$!; " +
                               "for i in $(seq 600); do grep -q '进入主界面事件循环' '" + log +
                               "' 2>/dev/null && break; sleep 0.1; done; kill -TERM $pid; wait $pid; echo $?";
    const auto r = run_command(script);
    EXPECT_EQ(r.out, "0\n");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("能耗采集线程已停止"), std::string::npos) << text;
    EXPECT_NE(text.find("主窗口清理完成"), std::string::npos) << text;
}

TEST(Startup, NoDisplayTakesFailurePathBWithStatusOne) {
    ExeSandbox box;
    RunResult result;
    {
        EnvOverride display("DISPLAY"), wayland("WAYLAND_DISPLAY"), platform("QT_QPA_PLATFORM");
        result = box.run("");
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("[错误] 主界面启动失败: 没有可用的图形显示环境"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("请确认 Qt 6 图形界面库已正确安装"), std::string::npos) << result.out;
    // The tables were created before the window was attempted.
    EXPECT_TRUE(std::filesystem::exists(box.data_dir() / "energy_center.db"));
}
