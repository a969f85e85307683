#include "ui/app.h"

#include <fmt/format.h>

#include <QLibraryInfo>
#include <QMetaObject>
#include <QTranslator>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/config.h"
#include "meter/register_map.h"
#include "core/energy_collector.h"
#include "core/reading_purger.h"
#include "store/db_manager.h"
#include "store/init_db.h"
#include "ui/main_window.h"
#include "base/console.h"

namespace ergovant {

namespace {

const std::string kRule(60, '=');

// How long the window thread may wait for a lock another connection holds.
constexpr int kWindowLockWaitMs = 100;
// How long one collection cycle waits for another program's lock before it is given up for this round.
constexpr int kCollectorLockWaitMs = 2'000;

// Turns SIGTERM and SIGINT into a close of the window on the window thread: the handler only writes
// a byte to a socket, which the event loop watches.
class TerminationSignals {
public:
    explicit TerminationSignals(QWidget* window) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        write_fd_.store(fds_[0]);
        notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, window, [this, window] {
            char byte;
            if (::read(fds_[1], &byte, 1) > 0 && window) window->close();
        });
        struct sigaction action {};
        action.sa_handler = &TerminationSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &old_term_);
        ::sigaction(SIGINT, &action, &old_int_);
        installed_ = true;
    }
    ~TerminationSignals() {
        if (installed_) {
            ::sigaction(SIGTERM, &old_term_, nullptr);
            ::sigaction(SIGINT, &old_int_, nullptr);
        }
        write_fd_.store(-1);
        notifier_.reset();
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static void handle(int) {
        const int fd = write_fd_.load();
        if (fd >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
        }
    }
    static inline std::atomic<int> write_fd_{-1};
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
    bool installed_ = false;
};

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

int install_qt_translations(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int installed = 0;
    for (const char* catalog : {"qtbase_zh_CN"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QString::fromLatin1(catalog), folder) && QCoreApplication::installTranslator(translator))
            ++installed;
        else
            delete translator;
    }
    return installed;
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
        // A damaged, locked or unwritable file is named for what it is, after a bounded wait for
        // another program's lock, instead of hanging at the first statement or reading as "no tables".
        if (const auto failure = db->probe(/*write=*/true, options.lock_wait_ms))
            throw std::runtime_error(describe_failure(*failure, db->get_db_path()));
        db->set_busy_timeout(options.lock_wait_ms);
        // "fail" means that not one table could be created: the program cannot work on such a file.
        if (init_database(db) == "fail") throw std::runtime_error("所有数据表均创建失败");
        std::vector<std::string> tables;
        for (const auto& [name, sql] : table_definitions()) tables.push_back(name);
        if (const auto missing = missing_columns(*db, tables); !missing.empty())
            throw std::runtime_error(fmt::format("数据表缺少数据列：{}", fmt::join(missing, "、")));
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
    std::unique_ptr<TerminationSignals> signals_;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<EnergyCollector> collector;
    std::thread collector_thread;
    std::unique_ptr<ReadingPurger> purger;
    std::thread purger_thread;
    // Stops and joins the background threads; safe to call twice.
    const auto stop_threads = [&] {
        if (collector) collector->stop();
        if (purger) purger->stop();
        if (collector_thread.joinable()) collector_thread.join();
        if (purger_thread.joinable()) purger_thread.join();
    };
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
            // Qt's own dialogs (file dialog columns, standard buttons, entry menus) in Chinese too.
            if (install_qt_translations(*own_app) == 0)
                logger->warn("{}", "未找到 Qt 中文翻译（qt6-translations-l10n），Qt 自带对话框将显示英文");
        }
        root = std::make_unique<QWidget>();
        // SIGTERM and SIGINT close the window as its close button does: clean-up, collector
        // joined, exit status 0. Taken over before anything starts, so that a signal arriving while
        // the window is still being built closes it as soon as the event loop runs.
        signals_ = std::make_unique<TerminationSignals>(root.get());
        // The meter register maps: a bad entry of the file is named in the log and left out; the
        // built-in map and the good entries are used.
        const std::string maps_file = options.meter_maps_file.value_or(config::METER_MAPS_FILE());
        RegisterMapLoad maps = load_register_maps(maps_file);
        for (const std::string& error : maps.errors) logger->error("{}", error);
        if (maps.maps.size() > 1)
            logger->info("{}", fmt::format("已加载 {} 个电表寄存器表（含内置 1 个）", maps.maps.size()));
        MainWindowOptions window_options;
        window_options.register_maps = maps.maps;
        window_options.db = db;
        window_options.clock = options.clock;
        window_options.dialogs = options.dialogs;
        window = std::make_unique<MainWindow>(root.get(), logger, window_options);

        CollectorOptions collector_options;
        if (options.collector_interval) collector_options.interval = *options.collector_interval;
        collector =
            std::make_shared<EnergyCollector>(db, logger, options.clock ? options.clock : system_clock(),
                                              make_random_source(), collector_options);
        collector->set_register_maps(maps.maps);
        // The collector writes through a connection of its own, waiting a little for a foreign
        // lock and trying again next cycle; the window thread reads through the other one and
        // never waits long: a lock held elsewhere shows in the status bar, not as a frozen window.
        if (!db->get_db_path().empty()) {
            auto writer = DatabaseManager::open_independent(db->get_db_path());
            writer->set_busy_timeout(kCollectorLockWaitMs);
            collector->set_writer(std::move(writer));
        }
        // Readings of deleted devices are removed in the background, on a connection of their own.
        if (!db->get_db_path().empty()) {
            auto purge_db = DatabaseManager::open_independent(db->get_db_path());
            purge_db->set_busy_timeout(kCollectorLockWaitMs);
            purger = std::make_unique<ReadingPurger>(std::move(purge_db), logger);
            purger_thread = purger->start_thread();
        }
        db->set_busy_timeout(kWindowLockWaitMs, /*back_off=*/true);
        QPointer<MainWindow> target(window.get());
        collector->set_on_collect_update([target](const CollectReport& report) {
            // Widgets belong to the window thread: the report travels there by a queued call, which
            // Qt drops if the window is gone by then.
            if (!target) return;
            QMetaObject::invokeMethod(
                target.data(), [target, report] { if (target) target->on_collection_cycle(report); },
                Qt::QueuedConnection);
        });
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
        if (purger) purger->stop();
        if (purger_thread.joinable()) purger_thread.join();
        window->destroy();
    } catch (const std::exception& e) {
        report_window_failure(logger, e.what(), exception_trace_text(e));
        stop_threads();
        window.reset();  // joins a thread it was handed
        return 1;
    }
    window.reset();
    root.reset();
    return 0;
}

}  // namespace ergovant
