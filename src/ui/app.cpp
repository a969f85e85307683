#include "ui/app.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/console.h"
#include "store/db_manager.h"
#include "store/init_db.h"
#include "store/open_existing.h"
#include "ui/background_services.h"
#include "ui/main_window.h"

namespace ergovant {

namespace {

const std::string kRule(60, '=');

// How long the window thread may wait for a lock another connection holds.
constexpr int kWindowLockWaitMs = 100;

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
        if (translator->load(QString::fromLatin1(catalog), folder) &&
            QCoreApplication::installTranslator(translator))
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
    const Logger& logger = options.logger;
    const std::shared_ptr<DatabaseManager> db = options.db;
    if (!logger || !db) throw std::invalid_argument("启动参数不完整：缺少日志或数据库");

    logger->info("{}", kRule);
    logger->info("{}", fmt::format("正在启动 {} v{} ...", config::APP_NAME, config::APP_VERSION));
    logger->info("{}", "数据库路径: " + db->get_db_path());
    logger->info("{}", kRule);

    try {
        logger->info("{}", "正在初始化数据库 ...");
        OpenPolicy policy = OpenPolicy::window();
        policy.lock_wait_ms = options.lock_wait_ms;
        if (const std::string failure = check_database(*db, policy); !failure.empty())
            throw std::runtime_error(failure);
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
    // The threads are the caller's; stopping them here, right after the event loop (or a failure),
    // means that nothing is written once the window has closed.
    const auto stop_services = [&] {
        if (options.services) options.services->stop_and_join();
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
        MainWindowOptions window_options;
        window_options.register_maps = options.register_maps;
        window_options.db = db;
        window_options.modules = options.modules;
        window_options.clock = options.clock;
        window_options.dialogs = options.dialogs;
        window = std::make_unique<MainWindow>(root.get(), logger, window_options);

        if (options.services) options.services->start(*window);
        db->set_busy_timeout(kWindowLockWaitMs, /*back_off=*/true);
        logger->info("{}", "进入主界面事件循环，等待用户操作 ...");

        root->show();
        if (options.before_event_loop) options.before_event_loop(*window);
        QApplication::exec();

        stop_services();
        window->destroy();
    } catch (const std::exception& e) {
        report_window_failure(logger, e.what(), exception_trace_text(e));
        stop_services();
        window.reset();
        return 1;
    }
    window.reset();
    root.reset();
    return 0;
}

}  // namespace ergovant
