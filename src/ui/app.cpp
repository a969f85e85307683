#include "ui/app.h"

#include <fmt/format.h>

#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/config.h"
#include "core/energy_collector.h"
#include "store/db_manager.h"
#include "store/init_db.h"
#include "ui/main_window.h"
#include "base/console.h"

namespace ergovant {

namespace {

const std::string kRule(60, '=');

// Where the window failure texts go; shared with the Qt fatal-message handler below, which cannot
// take arguments.
Logger g_startup_logger;

void report_window_failure(const Logger& logger, const std::string& error, const std::string& trace) {
    logger->error("{}", "主界面启动异常: " + error);
    logger->error("{}", trace);
    print_line("[错误] 主界面启动失败: " + error);
    print_line("请确认 Qt 6 图形界面库已正确安装，并且有可用的图形显示环境（DISPLAY）");
}

// Qt ends the process after a fatal message (for instance when the display cannot be reached);
// this handler reports it the way every other window failure is reported and exits with status 1.
void fatal_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    if (g_startup_logger) {
        report_window_failure(g_startup_logger, message.toStdString(),
                              "异常详情（Qt 致命错误）: " + message.toStdString());
        g_startup_logger->flush();
    }
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace

bool ErgovantApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "界面事件处理异常（已忽略）: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "界面事件处理异常（已忽略）: 未知异常\n");
    }
    return false;
}

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int run_startup(int& argc, char** argv, StartupOptions options) {
    Logger logger = options.logger ? options.logger : setup_logger();

    logger->info("{}", kRule);
    logger->info("{}", fmt::format("正在启动 {} v{} ...", config::APP_NAME, config::APP_VERSION));
    logger->info("{}", "数据库路径: " + (options.db ? options.db->get_db_path() : config::DB_PATH()));
    logger->info("{}", kRule);

    std::shared_ptr<DatabaseManager> db;
    try {
        logger->info("{}", "正在初始化数据库 ...");
        db = options.db ? options.db : DatabaseManager::create(config::DB_PATH());
        // "fail" means that not one table could be created: the program cannot work on such a file.
        if (init_database(db) == "fail") throw std::runtime_error("所有数据表均创建失败");
        logger->info("{}", "数据库初始化完成");
    } catch (const std::exception& e) {
        logger->error("{}", std::string("数据库初始化失败: ") + e.what());
        logger->error("{}", exception_trace_text(e));
        print_line(std::string("[错误] 数据库初始化失败: ") + e.what());
        print_line("请检查数据库路径是否有写入权限");
        return 1;
    }

    std::unique_ptr<ErgovantApplication> own_app;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<EnergyCollector> collector;
    std::thread collector_thread;
    try {
        if (!QApplication::instance()) {
            // Without any display Qt would abort the process; report it as a window failure instead.
            if (!display_available())
                throw std::runtime_error(
                    "没有可用的图形显示环境（未设置 DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM）");
            g_startup_logger = logger;
            const QtMessageHandler previous = qInstallMessageHandler(fatal_message_handler);
            own_app = std::make_unique<ErgovantApplication>(argc, argv);
            qInstallMessageHandler(previous);
        }
        root = std::make_unique<QWidget>();
        MainWindowOptions window_options;
        window_options.db = db;
        window_options.clock = options.clock;
        window_options.dialogs = options.dialogs;
        window = std::make_unique<MainWindow>(root.get(), logger, window_options);

        collector =
            std::make_shared<EnergyCollector>(db, logger, options.clock ? options.clock : system_clock());
        if (options.collector_interval) collector->set_interval_for_tests(*options.collector_interval);
        window->set_energy_collector(collector);
        collector_thread = collector->start_thread();
        window->set_collector_thread(std::move(collector_thread));
        logger->info("{}", "能耗数据采集线程已启动（守护线程）");
        logger->info("{}", "进入主界面事件循环，等待用户操作 ...");

        root->show();
        if (options.before_event_loop) options.before_event_loop(*window);
        QApplication::exec();

        // The window is closed: stop collecting and wait for the collector thread, so that nothing
        // is written once the database is closed and nothing runs while the process ends.
        window->destroy();
    } catch (const std::exception& e) {
        report_window_failure(logger, e.what(), exception_trace_text(e));
        if (collector) collector->stop();
        if (collector_thread.joinable()) collector_thread.join();
        window.reset();  // joins a thread it was handed
        return 1;
    }
    window.reset();
    root.reset();
    return 0;
}

}  // namespace ergovant
