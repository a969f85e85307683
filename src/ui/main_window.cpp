/*
 * Builds the main window around a root widget. It resolves the injected or default clock, dialogs,
 * page registry and modules, lays out the navigation panel, title bar, stacked content area and
 * status bar, and shows the dashboard. Pages are created on first visit through the registry and
 * cached by id; show_page switches the stack, highlights the nav button and refreshes the page.
 * The single-shot timer and each collection report both lead to refresh_visible, which refreshes
 * the visible page, status line, first-run hint and alarm count, then rearms the timer. destroy
 * stops the timer and closes the database.
 */
#include "ui/main_window.h"

#include <cxxabi.h>

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

#include "base/config.h"
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/data_presence.h"
#include "core/device_manager.h"
#include "core/energy_collector.h"
#include "core/predictor.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "store/db_manager.h"
#include "store/unit.h"
#include "ui/dialogs.h"
#include "ui/page.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

// Python-style floor division, so that a window larger than the screen gets a negative offset.
int floor_div(int a, int b) {
    // C++ division truncates toward zero. For example, -7 / 2 gives q=-3 with remainder -1;
    // because the signs differ, q becomes -4.
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Copies what() into a std::string so that it can be concatenated.
std::string what_of(const std::exception& e) { return e.what(); }

}  // namespace

std::string exception_trace_text(const std::exception& e) {
    // typeid on a reference to a polymorphic class gives the dynamic type, not std::exception.
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, freed below. When status is not 0, the mangled
    // name is used instead.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string type = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return "异常详情（" + type + "）: " + e.what();
}

MainWindow::MainWindow(QWidget* root, Logger logger, MainWindowOptions options)
    : root_(root), logger_(std::move(logger)) {
    // Each option left empty falls back to a default: the system clock, Qt dialogs, and the
    // program's page registry.
    clock_ = options.clock ? options.clock : system_clock();
    dialogs_ = options.dialogs ? options.dialogs : std::make_shared<QtDialogs>();
    pages_ = options.pages ? std::move(*options.pages) : PageRegistry::program_pages();
    register_maps_ = options.register_maps;
    // The builtin register map is put first unless a map with its name was passed.
    if (!find_register_map(register_maps_, kBuiltinMapName))
        register_maps_.insert(register_maps_.begin(), builtin_register_map());

    // create_modules may throw before any layout exists, and build_layout must run before
    // show_page below adds pages to content_area_.
    configure_root();
    if (options.apply_theme)
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_theme(*app);
    create_modules(options);
    build_layout();

    refresh_timer_ = new QTimer(this);
    // Single-shot: refresh_visible rearms it, so the interval counts from the last refresh,
    // whether timed or after a collection.
    refresh_timer_->setSingleShot(true);
    QObject::connect(refresh_timer_, &QTimer::timeout, this, [this] { _periodic_refresh(); });
    arm_timer();

    // With the cache and current page empty, show_page does not return early and creates the
    // dashboard.
    page_cache_.clear();
    current_page_.reset();
    show_page("dashboard");
    show_status(QStringLiteral("系统已就绪 | 正在等待能耗数据 ..."));
    show_alarm_count();
    logger_->info("{}", "主窗口初始化完成，默认页面: 能耗仪表盘");
}

MainWindow::~MainWindow() = default;

void MainWindow::configure_root() {
    root_->setWindowTitle(to_qstring(config::APP_NAME));
    root_->setMinimumSize(config::NAV_PANEL_WIDTH + 600, 470);
    int width = config::WINDOW_WIDTH, height = config::WINDOW_HEIGHT;
    QScreen* screen = root_->screen() ? root_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // On a screen smaller than the usual size the window takes what the screen offers (never
        // less than its minimum), instead of hanging over the edges with its toolbar out of reach.
        const QRect area = screen->availableGeometry();
        // For example, a default width of 1600 on a 1280-wide area becomes 1280, but never less
        // than minimumWidth.
        width = std::max(root_->minimumWidth(), std::min(width, area.width()));
        height = std::max(root_->minimumHeight(), std::min(height, area.height()));
        root_->resize(width, height);
        // Centred in the available area. The max with 0 keeps the top-left corner inside the area
        // when the window is still larger, for example at its minimum size.
        root_->move(area.x() + std::max(0, floor_div(area.width() - width, 2)),
                    area.y() + std::max(0, floor_div(area.height() - height, 2)));
    } else {
        root_->resize(width, height);
    }
    root_->setObjectName("ergovantRoot");
    // Lets the style sheet paint the root's background, found by the object name above.
    root_->setAttribute(Qt::WA_StyledBackground, true);
}

void MainWindow::create_modules(const MainWindowOptions& options) {
    if (options.modules) {
        // Injected modules are taken as they are, without requiring a database.
        modules_ = *options.modules;
    } else {
        // The database is the root's; the window never opens one of its own.
        const auto& db = options.db;
        if (!db) throw std::invalid_argument("主窗口未获得数据库管理器");
        modules_.db = db;
        modules_.device_mgr = std::make_shared<DeviceManager>(db, clock_);
        modules_.pue_calc = std::make_shared<PUECalculator>(db, clock_);
        modules_.strategy_engine = std::make_shared<StrategyEngine>(db, clock_);
        modules_.predictor = std::make_shared<EnergyPredictor>(db, clock_);
        modules_.carbon_mgr = std::make_shared<CarbonManager>(db, clock_);
        modules_.cost_calc = std::make_shared<CostCalculator>(db, clock_);
        modules_.alarm_engine = std::make_shared<AlarmEngine>(db, clock_);
    }
    // Logged in both branches, also for injected modules.
    logger_->info("{}", "业务核心模块初始化完成（共 7 个业务管理器 + 1 个数据库管理器）");
}

void MainWindow::build_layout() {
    auto* outer = new QHBoxLayout(root_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    nav_panel_ = new QFrame(root_);
    nav_panel_->setObjectName("navPanel");
    nav_panel_->setFixedWidth(config::NAV_PANEL_WIDTH);
    auto* nav = new QVBoxLayout(nav_panel_);
    nav->setContentsMargins(1, 1, 1, 1);
    nav->setSpacing(0);
    auto* heading = new QLabel(to_qstring(config::APP_NAME), nav_panel_);
    heading->setObjectName("navHeading");
    heading->setFont(window_font(14, true));
    heading->setAlignment(Qt::AlignCenter);
    nav->addWidget(heading);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 0);
    buttons->setSpacing(2);
    for (const NavEntry& entry : NAV_PAGES) {
        auto* button = new QPushButton(to_qstring(entry.display_name), nav_panel_);
        // The "active" property is what apply_highlight toggles and the style sheet matches.
        button->setProperty("navButton", true);
        button->setProperty("active", false);
        button->setFlat(true);
        button->setFont(window_font(11));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Copied into a std::string so that the lambda owns its own id.
        const std::string id(entry.page_id);
        QObject::connect(button, &QPushButton::clicked, this, [this, id] { show_page(id); });
        buttons->addWidget(button);
        nav_buttons_[id] = button;
    }
    nav->addLayout(buttons);
    nav->addStretch(1);
    outer->addWidget(nav_panel_);

    right_side_ = new QWidget(root_);
    right_side_->setObjectName("rightSide");
    auto* right = new QVBoxLayout(right_side_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);

    auto* title_bar = new QFrame(right_side_);
    title_bar->setObjectName("titleBar");
    title_bar->setFixedHeight(50);
    auto* title_row = new QHBoxLayout(title_bar);
    title_row->setContentsMargins(1, 1, 1, 1);
    title_label_ = new QLabel(title_bar);
    title_label_->setObjectName("titleLabel");
    title_label_->setFont(window_font(14, true));
    title_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_row->addWidget(title_label_);
    first_run_label_ = new QLabel(title_bar);
    first_run_label_->setObjectName("firstRunLabel");
    first_run_label_->setFont(window_font(10));
    first_run_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    first_run_label_->setStyleSheet(
        QString("color: %1; background: transparent;").arg(to_qstring(config::COLOR_WARNING)));
    first_run_label_->setWordWrap(true);
    // Hidden until update_first_run_hint finds a hint to show.
    first_run_label_->hide();
    title_row->addWidget(first_run_label_, 1);
    title_row->addSpacing(12);
    right->addWidget(title_bar);

    content_area_ = new QStackedWidget(right_side_);
    content_area_->setObjectName("contentArea");
    right->addWidget(content_area_, 1);

    auto* status_bar = new QFrame(right_side_);
    status_bar->setObjectName("statusBar");
    status_bar->setFixedHeight(28);
    auto* status_row = new QHBoxLayout(status_bar);
    status_row->setContentsMargins(1, 1, 1, 1);
    status_label_ = new QLabel(status_bar);
    status_label_->setObjectName("statusLabel");
    status_label_->setFont(window_font(9));
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_row->addWidget(status_label_, 1);
    alarm_label_ = new QLabel(status_bar);
    alarm_label_->setObjectName("alarmCountLabel");
    alarm_label_->setFont(window_font(9));
    alarm_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Rich text, so the count can carry coloured spans and a link whose activation opens the alarm
    // page.
    alarm_label_->setTextFormat(Qt::RichText);
    alarm_label_->setCursor(Qt::PointingHandCursor);
    alarm_label_->setContentsMargins(0, 0, 15, 0);
    alarm_label_->setStyleSheet(QStringLiteral("QLabel#alarmCountLabel { background-color: %1; }")
                                    .arg(to_qstring(config::COLOR_BG_SECONDARY)));
    connect(alarm_label_, &QLabel::linkActivated, this, [this] { show_page("alarm"); });
    status_row->addWidget(alarm_label_);
    right->addWidget(status_bar);

    outer->addWidget(right_side_, 1);
}

void MainWindow::arm_timer() { refresh_timer_->start(REFRESH_INTERVAL_MS); }

std::string MainWindow::page_module_name(std::string_view page_id) {
    // For example, "alarm" gives "ui.alarm_page", the module key looked up in the registry.
    return "ui." + std::string(page_id) + "_page";
}

std::string MainWindow::page_class_name(std::string_view page_id) {
    // Only the ASCII letters of an id change case; an id is a plain ASCII word.
    std::string name(page_id);
    // For example, "aB" gives "AbPage": the first character is raised and every later ASCII letter
    // lowered.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        // Bytes of 0x80 and above are skipped, so toupper and tolower never see the bytes of a
        // multibyte character.
        if (ch >= 0x80) continue;
        name[i] = static_cast<char>(i == 0 ? std::toupper(ch) : std::tolower(ch));
    }
    return name + "Page";
}

std::string MainWindow::display_name(std::string_view page_id) {
    for (const NavEntry& entry : NAV_PAGES)
        if (entry.page_id == page_id) return std::string(entry.display_name);
    // An id not listed in NAV_PAGES is shown as the id itself.
    return std::string(page_id);
}

void MainWindow::show_page(const std::string& page_id) {
    // Showing the current page again does nothing, not even a refresh.
    if (current_page_ && *current_page_ == page_id) return;

    Page* page = nullptr;
    if (auto cached = page_cache_.find(page_id); cached != page_cache_.end()) {
        page = cached->second;
    } else {
        page = _create_page(page_id);
        // A page that fails to build is not cached, and the error was already reported. The old
        // page stays, and the next click tries again.
        if (!page) return;
        page_cache_[page_id] = page;
        content_area_->addWidget(page);
    }
    content_area_->setCurrentWidget(page);
    apply_highlight(page_id);
    const std::string name = display_name(page_id);
    title_label_->setText(QStringLiteral("  ") + QString::fromStdString(name));
    current_page_ = page_id;
    // The refresh comes after current_page_ is set, so a failure is logged under the new id.
    safe_refresh(page);
    update_first_run_hint();
    logger_->info("{}", "页面切换: " + page_id + " -> " + name);
}

void MainWindow::show_status(const QString& text) { status_label_->setText(text); }

void MainWindow::apply_highlight(const std::string& page_id) {
    for (auto& [id, button] : nav_buttons_) {
        const bool active = id == page_id;
        // Only buttons whose state changes are repolished; unpolish and polish make the style
        // sheet match the changed property again.
        if (button->property("active").toBool() == active) continue;
        button->setProperty("active", active);
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
}

Page* MainWindow::_create_page(const std::string& page_id) {
    const std::string module_path = page_module_name(page_id);
    const std::string class_name = page_class_name(page_id);

    // Logs the error, shows one dialog for a missing module or a PageLoadError, and gives null.
    auto module_failed = [&](const std::string& e) -> Page* {
        logger_->error("{}", "页面模块导入失败: " + module_path + " - " + e);
        dialogs_->show_error(root_, QStringLiteral("页面加载失败"),
                             QString::fromStdString("无法加载页面模块：" + module_path +
                                                    "\n\n可能原因：\n1. 页面文件尚未创建（" + page_id +
                                                    "_page）\n2. 文件中存在语法错误\n3. 文件内的 import "
                                                    "语句有问题\n\n技术细节：" +
                                                    e));
        return nullptr;
    };

    // Two lookups, each with its own message: first the module key, then the class inside it.
    if (!pages_.has_module(module_path)) return module_failed("未找到页面模块 '" + module_path + "'");
    const PageFactory* factory = pages_.find(module_path, class_name);
    if (!factory) {
        logger_->error("{}", "页面模块 " + module_path + " 中找不到类 " + class_name +
                                 "，请确认页面文件是否已创建且类名正确");
        dialogs_->show_error(
            root_, QStringLiteral("页面加载失败"),
            QString::fromStdString("找不到页面类：" + class_name + "\n\n请确认文件 ui/" + page_id +
                                   "_page 已创建，\n且顶部定义了 class " + class_name + "(QFrame)"));
        return nullptr;
    }
    try {
        Page* page = (*factory)(content_area_, *this);
        // A factory that returns null is handled like a thrown error.
        if (!page) throw std::runtime_error("页面构造函数没有返回页面对象");
        logger_->info("{}", "页面实例化成功: " + module_path + "." + class_name);
        return page;
    } catch (const PageLoadError& e) {
        return module_failed(what_of(e));
    } catch (const std::exception& e) {
        logger_->error("{}", "页面实例化异常: " + module_path + "." + class_name);
        logger_->error("{}", exception_trace_text(e));
        dialogs_->show_error(root_, QStringLiteral("页面初始化异常"),
                             QString::fromStdString("页面 " + page_id + " 初始化时发生了错误：\n\n" +
                                                    what_of(e) + "\n\n详细信息请查看日志文件"));
        return nullptr;
    }
}

// Any exception from refresh, even one not derived from std::exception, is only logged, so a
// failing page neither stops the switch nor the timer.
void MainWindow::safe_refresh(Page* page) {
    try {
        page->refresh();
    } catch (const std::exception& e) {
        logger_->warn("{}", "页面 refresh() 执行异常: " + current_page_.value_or("") + " - " + what_of(e));
    } catch (...) {
        logger_->warn("{}", "页面 refresh() 执行异常: " + current_page_.value_or("") + " - 未知异常");
    }
}

void MainWindow::_periodic_refresh() { refresh_visible("定时刷新任务异常（忽略）: "); }

void MainWindow::on_collection_cycle(const CollectReport& report) {
    // The failure is stored before the refresh so that the status line shows it right away; a
    // report without a failure clears it.
    collector_failure_ = report.failure;
    refresh_visible("采集后刷新异常（忽略）: ");
}

void MainWindow::refresh_visible(const std::string& failure_prefix) {
    try {
        // Only the visible page is refreshed, and only once it is cached; other cached pages wait
        // until they are shown.
        if (current_page_)
            if (Page* page = cached_page(*current_page_)) safe_refresh(page);
        show_collection_status();
        update_first_run_hint();
        show_alarm_count();
    } catch (const std::exception& e) {
        // An exception is only logged; the timer is still rearmed after it.
        logger_->warn("{}", failure_prefix + what_of(e));
    }
    // The next timed refresh counts from this one.
    arm_timer();
}

void MainWindow::update_first_run_hint() {
    // On a fresh file every figure is a zero or a default; one line above every page says why and
    // how to get data, until there is some.
    QString hint;
    if (const auto& db = modules_.db) {
        // When data_presence gives no value, no hint is shown.
        const auto presence = data_presence(*db);
        if (presence && !presence->has_devices)
            hint =
                QStringLiteral("数据库中还没有设备：运行 ergovant seed 生成演示数据，或在设备管理中新增设备");
        else if (presence && !presence->has_readings)
            hint = QStringLiteral("还没有采集数据：首个采集周期完成后显示（每 %1 秒一次）")
                       .arg(config::COLLECT_INTERVAL_SECONDS);
    }
    first_run_label_->setText(hint);
    first_run_label_->setVisible(!hint.isEmpty());
}

QString MainWindow::first_run_hint() const {
    // Empty whenever the label is hidden, even if it still holds text.
    return first_run_label_->isVisible() ? first_run_label_->text() : QString();
}

void MainWindow::show_collection_status() {
    if (collector_failure_) {
        // A collection failure takes precedence over the last-collect time and colours the line
        // with the alarm colour. The style is cleared once a report has no failure.
        status_label_->setStyleSheet(
            QString("color: %1;")
                .arg(QString::fromUtf8(config::COLOR_ALARM.data(), config::COLOR_ALARM.size())));
        show_status(QStringLiteral("⚠ 采集失败：") + QString::fromStdString(*collector_failure_));
        return;
    }
    status_label_->setStyleSheet(QString());
    // The time of the newest stored cycle, not of this refresh.
    const auto last = energy_collector_ ? energy_collector_->get_last_collect_time() : std::nullopt;
    if (last)
        show_status(QStringLiteral("数据同步中 ... 最后采集: ") +
                    QString::fromStdString(last->timestamp_text()));
    else
        show_status(QStringLiteral("系统已就绪 | 正在等待能耗数据 ..."));
}

void MainWindow::show_alarm_count() {
    if (!modules_.alarm_engine) {
        alarm_label_->clear();
        return;
    }
    const OpenAlarmCounts open = modules_.alarm_engine->open_counts();
    // A level without open alarms stays in the quiet colour.
    const auto part = [](const char* level, int count, std::string_view color) {
        // For example, an urgent count of 2 is drawn in the alarm colour, while a count of 0 keeps
        // the secondary colour.
        return QStringLiteral("<span style=\"color:%1;\">%2 %3</span>")
            .arg(to_qstring(count > 0 ? color : config::COLOR_TEXT_SECONDARY), QString::fromUtf8(level))
            .arg(count);
    };
    // The whole text is one link, so that a click anywhere on it opens the alarm page.
    alarm_label_->setText(QStringLiteral("<a href=\"alarm\" style=\"text-decoration:none;\">"
                                         "<span style=\"color:%1;\">未处理告警：</span>%2"
                                         "<span style=\"color:%1;\"> · </span>%3</a>")
                              .arg(to_qstring(config::COLOR_TEXT_SECONDARY),
                                   part("紧急", open.urgent, config::COLOR_ALARM),
                                   part("严重", open.serious, config::COLOR_WARNING)));
}

void MainWindow::set_energy_collector(std::shared_ptr<EnergyCollector> collector) {
    energy_collector_ = std::move(collector);
}

void MainWindow::destroy() {
    logger_->info("{}", "主窗口正在关闭，执行清理 ...");
    // The timer stops first, so no timed refresh runs after the database is closed.
    if (refresh_timer_) refresh_timer_->stop();
    try {
        // A failing close is logged and not rethrown, so the shutdown goes on.
        if (modules_.db) modules_.db->close();
        logger_->info("{}", "数据库连接已关闭");
    } catch (const std::exception& e) {
        logger_->warn("{}", "关闭数据库连接异常: " + what_of(e));
    }
    logger_->info("{}", "主窗口清理完成");
}

// Null for a page that has not been built yet.
Page* MainWindow::cached_page(const std::string& page_id) const {
    auto it = page_cache_.find(page_id);
    return it == page_cache_.end() ? nullptr : it->second;
}

QPushButton* MainWindow::nav_button(const std::string& page_id) const {
    auto it = nav_buttons_.find(page_id);
    return it == nav_buttons_.end() ? nullptr : it->second;
}

QString MainWindow::title_text() const { return title_label_->text(); }

QString MainWindow::status_text() const { return status_label_->text(); }

}  // namespace ergovant
