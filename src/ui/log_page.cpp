/*
 * Builds the log page's filter bar and two tabs, and keeps the system log in memory for filtering
 * and export. start_load reads the file on a background task: it first posts a partial result from
 * the live file, then delivers the whole log. on_loaded drops any result whose generation is not
 * the latest, swaps it into entries_ and texts_, and reapplies filter_. LogTableModel holds only
 * indices into entries_, newest first, so filtering rebuilds the index list without copying
 * records. _on_filter checks the dates and builds filter_ and journal_filter_ together. Follow
 * mode appends what read_new finds after position_, and export takes the rows the current tab
 * shows.
 */
#include "ui/log_page.h"

#include <fmt/format.h>
#include <malloc.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/validators.h"
#include "export/excel_helper.h"
#include "ui/background_tasks.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/remembered_folder.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Prefix of every failure message that this file passes to guarded_step.
constexpr const char* kFailure = "[LogPage] ";

QString qs(const std::string& text) { return QString::fromStdString(text); }
// A view need not end in a null byte, so its length is passed explicitly.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The day of a "YYYY-MM-DD" or "YYYY/MM/DD" text already passed by the date validator.
std::optional<DateTime> day_of(const std::string& text) {
    // The dashed form is tried first; the slashed form is tried only when that gives no day.
    auto d = match_datetime_pattern(text, "%Y-%m-%d");
    return d ? d : match_datetime_pattern(text, "%Y/%m/%d");
}

}  // namespace

// The filtered records, newest first; rows are drawn only as they scroll into view.
class LogTableModel final : public QAbstractTableModel {
public:
    // entries_ refers to the page's own vector. The model must not outlive it, and the vector may
    // only be replaced while rows_ holds no indices into it.
    LogTableModel(QObject* parent, const std::vector<LogEntry>& entries)
        : QAbstractTableModel(parent), entries_(entries) {}

    // A full reset rather than row inserts, because each filter or follow step replaces the whole
    // index list.
    void set_rows(std::vector<std::size_t> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<std::size_t>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    // A flat table: only the invalid root index reports rows and the four columns.
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

    // Shared with LogPage::log_rows, so an export has the same texts as the view. The export keeps
    // whole messages, while the view cuts a message at its first line. Any column past 2 gives the
    // message.
    static QString cell(const LogEntry& e, int column) {
        switch (column) {
            case 0:
                return qs(e.timestamp);
            case 1:
                return qs(e.level());
            case 2:
                return qs(e.logger);
            default:
                return qs(e.message);
        }
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // A row past rows_ gives an empty value instead of indexing out of range.
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        // The view row is mapped through rows_ to its entry. For example, view row 0 is the newest
        // matching record.
        const LogEntry& e = entries_[rows_[static_cast<std::size_t>(index.row())]];
        if (role == Qt::DisplayRole) {
            QString text = cell(e, index.column());
            // A multi-line record shows its first line; the whole text is in the tool tip.
            if (index.column() == 3) {
                const qsizetype cut = text.indexOf('\n');
                // For example, "a\nb" is displayed as "a  …".
                if (cut >= 0) text = text.left(cut) + QStringLiteral("  …");
            }
            return text;
        }
        // Only multi-line messages get a tool tip; single-line ones get none.
        if (role == Qt::ToolTipRole && index.column() == 3 && e.message.find('\n') != std::string::npos)
            return qs(e.message);
        // Every column of a row takes the colour of that row's level.
        if (role == Qt::ForegroundRole) return LogPage::level_color(e.level());
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Four names, matching columnCount; any other section gets no header.
        static const char* names[] = {"时间", "级别", "模块", "内容"};
        return section >= 0 && section < 4 ? QString::fromUtf8(names[section]) : QVariant();
    }

private:
    const std::vector<LogEntry>& entries_;
    // Indices into entries_, newest first.
    std::vector<std::size_t> rows_;
};

// Levels not listed here, such as INFO, keep the primary text colour. ERROR and CRITICAL share the
// alarm colour, and an empty level is drawn like DEBUG.
QColor LogPage::level_color(std::string_view level) {
    std::string_view color = COLOR_TEXT_PRIMARY;
    if (level == "DEBUG")
        color = COLOR_TEXT_SECONDARY;
    else if (level == "WARNING")
        color = COLOR_WARNING;
    else if (level == "ERROR")
        color = COLOR_ALARM;
    else if (level == "CRITICAL")
        color = COLOR_ALARM;
    else if (level.empty())
        color = COLOR_TEXT_SECONDARY;
    return QColor(to_qstring(color));
}

// log_file_ starts from the configured log path; the load started at the end of this constructor
// reads it.
LogPage::LogPage(QWidget* parent, MainWindow* window) : Page(parent, window), log_file_(LOG_FILE()) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(10, 8, 10, 8);
    page->setSpacing(6);

    // ---- filters ---------------------------------------------------------------------------------------
    auto* bar = plain_frame(this, "logBar", COLOR_BG);
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    auto caption = [&](const QString& text) {
        return colored_label(bar, text, page_font(10), COLOR_TEXT_SECONDARY, COLOR_BG,
                             Qt::AlignLeft | Qt::AlignVCenter);
    };
    // Each entry is a child of the bar, and pressing Return in it applies the filters.
    auto entry = [&](int width, const QString& hint) {
        auto* e = new QLineEdit(bar);
        e->setFont(page_font(10));
        e->setFixedWidth(width);
        e->setPlaceholderText(hint);
        connect(e, &QLineEdit::returnPressed, this, [this] { _on_filter(); });
        return e;
    };
    level_combo = new QComboBox(bar);
    level_combo->setObjectName(QStringLiteral("levelCombo"));
    level_combo->setFont(page_font(10));
    level_combo->addItem(QStringLiteral("全部级别"));
    // Item i+1 stands for log_levels()[i], so the combo index minus one is the minimum level rank.
    // Index 0 means every level.
    for (const std::string& level : log_levels()) level_combo->addItem(qs(level) + QStringLiteral(" 及以上"));
    from_entry = entry(100, QStringLiteral("开始日期"));
    from_entry->setObjectName(QStringLiteral("fromEntry"));
    to_entry = entry(100, QStringLiteral("结束日期"));
    to_entry->setObjectName(QStringLiteral("toEntry"));
    logger_entry = entry(90, QStringLiteral("模块名"));
    logger_entry->setObjectName(QStringLiteral("loggerEntry"));
    type_combo = new QComboBox(bar);
    type_combo->setObjectName(QStringLiteral("typeCombo"));
    type_combo->setFont(page_font(10));
    type_combo->addItem(QStringLiteral("全部类型"));
    text_entry = entry(140, QStringLiteral("关键字"));
    text_entry->setObjectName(QStringLiteral("textEntry"));
    filter_button = action_button(bar, QStringLiteral("筛选"), COLOR_ACCENT);
    filter_button->setObjectName(QStringLiteral("filterButton"));
    follow_check = new QCheckBox(QStringLiteral("跟踪新日志"), bar);
    follow_check->setObjectName(QStringLiteral("followCheck"));
    follow_check->setFont(page_font(10));
    follow_check->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background-color: %2; }")
                                    .arg(to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_BG)));
    export_button = action_button(bar, QStringLiteral("导出"), COLOR_NORMAL);
    export_button->setObjectName(QStringLiteral("exportButton"));
    from_error =
        colored_label(bar, QString(), page_font(9), COLOR_ALARM, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    from_error->setObjectName(QStringLiteral("fromError"));
    to_error =
        colored_label(bar, QString(), page_font(9), COLOR_ALARM, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    to_error->setObjectName(QStringLiteral("toError"));

    // Two lines, so that the bar fits the narrowest window.
    grid->addWidget(caption(QStringLiteral("级别")), 0, 0);
    grid->addWidget(level_combo, 0, 1);
    grid->addWidget(caption(QStringLiteral("日期")), 0, 2);
    grid->addWidget(from_entry, 0, 3);
    grid->addWidget(caption(QStringLiteral("至")), 0, 4);
    grid->addWidget(to_entry, 0, 5);
    grid->addWidget(filter_button, 0, 6);
    grid->setColumnStretch(7, 1);
    grid->addWidget(export_button, 0, 8);
    // The error labels start hidden and take row 1 only while _on_filter has a reason to show.
    from_error->hide();
    to_error->hide();
    // from_error sits under the from date; to_error spans the to date and the filter button.
    grid->addWidget(from_error, 1, 2, 1, 2);
    grid->addWidget(to_error, 1, 4, 1, 3);
    grid->addWidget(caption(QStringLiteral("模块")), 2, 0);
    grid->addWidget(logger_entry, 2, 1);
    grid->addWidget(caption(QStringLiteral("类型")), 2, 2);
    grid->addWidget(type_combo, 2, 3);
    grid->addWidget(caption(QStringLiteral("关键字")), 2, 4);
    grid->addWidget(text_entry, 2, 5, 1, 2);
    grid->addWidget(follow_check, 2, 8);
    page->addWidget(bar);

    connect(filter_button, &QPushButton::clicked, this, [this] { _on_filter(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });

    // ---- the two tabs ----------------------------------------------------------------------------------
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setFont(page_font(10));
    auto* log_tab = new QWidget;
    auto* log_layout = new QVBoxLayout(log_tab);
    log_layout->setContentsMargins(0, 4, 0, 0);
    log_status = colored_label(log_tab, QStringLiteral("正在读取日志…"), page_font(9), COLOR_TEXT_SECONDARY,
                               COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    log_status->setObjectName(QStringLiteral("logStatus"));
    log_layout->addWidget(log_status);
    // The model is created over the still-empty entries_, so the view starts with no rows.
    model_ = new LogTableModel(this, entries_);
    log_view = new QTableView(log_tab);
    log_view->setObjectName(QStringLiteral("logView"));
    log_view->setModel(model_);
    log_view->setFont(QFont(page_font(9)));
    log_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    log_view->setWordWrap(false);
    log_view->verticalHeader()->setVisible(false);
    // Every row is 22 pixels high, and with word wrap off a long message stays on one line.
    log_view->verticalHeader()->setDefaultSectionSize(22);
    log_view->horizontalHeader()->setStretchLastSection(true);
    log_view->setColumnWidth(0, 150);
    log_view->setColumnWidth(1, 80);
    log_view->setColumnWidth(2, 110);
    log_view->setShowGrid(false);
    log_layout->addWidget(log_view, 1);
    tabs->addTab(log_tab, QStringLiteral("系统日志"));

    journal_tree = new QTreeWidget;
    journal_tree->setObjectName(QStringLiteral("journalTree"));
    journal_tree->setColumnCount(4);
    journal_tree->setHeaderLabels(
        {QStringLiteral("时间"), QStringLiteral("操作人"), QStringLiteral("类型"), QStringLiteral("内容")});
    journal_tree->setRootIsDecorated(false);
    journal_tree->setFont(page_font(10));
    journal_tree->setColumnWidth(0, 150);
    journal_tree->setColumnWidth(1, 90);
    journal_tree->setColumnWidth(2, 120);
    tabs->addTab(journal_tree, QStringLiteral("操作日志"));
    page->addWidget(tabs, 1);

    follow_timer = new QTimer(this);
    follow_timer->setObjectName(QStringLiteral("followTimer"));
    // One poll a second while follow mode is on.
    follow_timer->setInterval(1000);
    connect(follow_timer, &QTimer::timeout, this, [this] { _follow_tick(); });
    // Turning follow mode on reads new records at once instead of waiting a full interval. The
    // status line's follow suffix changes only at the next apply_log_filter.
    connect(follow_check, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            _follow_tick();
            follow_timer->start();
        } else {
            follow_timer->stop();
        }
    });
    // The first read starts here, so log_status shows the loading text until on_loaded delivers a
    // result.
    start_load();
}

// A load still running goes on until its end; the window joins it, and its result is dropped.
LogPage::~LogPage() = default;

// The new load takes a new generation, so a load of the old file that is still running is dropped
// when it ends.
void LogPage::set_log_file(const std::string& path) {
    log_file_ = path;
    start_load();
}

void LogPage::start_load() {
    loading_ = true;
    // Each load gets the next generation number, and its results carry it so that on_loaded can
    // recognise stale ones.
    const std::uint64_t generation = ++generation_;
    log_status->setText(QStringLiteral("正在读取日志…"));
    // The worker gets its own copy of the path, so set_log_file on this thread cannot change it
    // mid-read.
    const std::string file = log_file_;
    main_window->background_tasks().run(
        this,
        [this, file, generation](const BackgroundTasks::Task& task) {
            // Worker thread: only results travel back, to the window thread. The live file comes
            // first, so that the newest records show while the rotated files are still being read.
            auto first = std::make_shared<LogRead>(SystemLogReader::read_all(file, 0));
            // The partial result is posted with complete=false before the full read begins.
            task.post([this, first, generation] { on_loaded(first, generation, false); });
            // This return value reaches the completion callback below, which passes complete=true.
            return std::make_shared<LogRead>(SystemLogReader::read_all(file));
        },
        [this, generation](std::shared_ptr<LogRead> read) { on_loaded(std::move(read), generation, true); });
}

void LogPage::on_loaded(std::shared_ptr<LogRead> read, std::uint64_t generation, bool complete) {
    if (generation != generation_) return;  // a newer load is on its way
    // Only the full result clears loading_, so follow ticks and wait_for_load keep waiting after
    // the partial one.
    if (complete) loading_ = false;
    guarded_step(std::string(kFailure) + "显示系统日志失败: ", [&] {
        // Rows are cleared before entries_ is replaced, so the model never maps old indices into
        // the new vector.
        model_->set_rows({});
        entries_ = std::move(read->entries);
        // Entries and texts are moved together, because the entries refer to text held in texts_.
        texts_ = std::move(read->texts);
        position_ = read->position;
        bytes_read_ = read->bytes;
        apply_log_filter();
    });
    // The reading thread's buffers are free now, but the allocator keeps them for itself unless asked:
    // tens of megabytes of a window that stays open all day.
    if (complete) malloc_trim(0);
}

// Runs the event loop in slices of at most 20 ms so that posted results can arrive. Returns true
// once the full load has finished, or false when timeout_ms passes first.
bool LogPage::wait_for_load(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (loading_ && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !loading_;
}

void LogPage::apply_log_filter() {
    std::vector<std::size_t> rows;
    // Walks entries_ backwards so that rows come out newest first. For example, with three
    // matching entries, rows becomes 2, 1, 0.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (log_entry_matches(entries_[i], filter_)) rows.push_back(i);
    model_->set_rows(std::move(rows));
    // Every filter or follow step jumps back to the newest record.
    log_view->scrollToTop();
    show_log_status();
}

void LogPage::show_log_status() {
    if (entries_.empty()) {
        log_status->setText(QStringLiteral("日志文件 %1 暂无记录").arg(qs(log_file_)));
        return;
    }
    // The bytes read are shown in MB with one decimal; for example, 3145728 bytes gives 3.0.
    log_status->setText(QStringLiteral("%1：共 %2 条记录（%3 MB），显示 %4 条，最新在前%5")
                            .arg(qs(log_file_))
                            .arg(entries_.size())
                            .arg(static_cast<double>(bytes_read_) / (1024.0 * 1024.0), 0, 'f', 1)
                            .arg(model_->rows().size())
                            .arg(follow_check->isChecked() ? QStringLiteral("，跟踪中") : QString()));
}

void LogPage::refresh() {
    // Only the journal is re-read here; the system log updates through loads and follow mode.
    guarded_step(std::string(kFailure) + "刷新操作日志失败: ", [&] { show_journal(); });
}

void LogPage::show_journal() {
    // The tree is rebuilt from scratch. Without a database, it holds one row with only the content
    // column filled.
    journal_tree->clear();
    const auto db = main_window->db();
    if (!db) {
        new QTreeWidgetItem(journal_tree,
                            {QString(), QString(), QString(), QStringLiteral("数据库未初始化")});
        return;
    }
    OperationJournal journal(db, main_window->clock());
    // The type list keeps the chosen type while it still exists.
    const QString chosen = type_combo->currentIndex() > 0 ? type_combo->currentText() : QString();
    // Signals are blocked while the list is refilled, so clearing and re-adding items emits no
    // index changes.
    type_combo->blockSignals(true);
    type_combo->clear();
    type_combo->addItem(QStringLiteral("全部类型"));
    for (const std::string& type : journal.operation_types()) type_combo->addItem(qs(type));
    // findText gives -1 when the chosen type no longer exists, which falls back to all types.
    const int index = chosen.isEmpty() ? 0 : type_combo->findText(chosen);
    type_combo->setCurrentIndex(index < 0 ? 0 : index);
    type_combo->blockSignals(false);
    for (const JournalEntry& e : journal.entries(journal_filter_)) {
        auto* item = new QTreeWidgetItem(
            journal_tree, {qs(e.created_at), qs(e.operator_name), qs(e.operation_type), qs(e.content)});
        item->setToolTip(3, qs(e.content));
    }
}

bool LogPage::_on_filter() {
    const std::string from = from_entry->text().trimmed().toStdString();
    const std::string to = to_entry->text().trimmed().toStdString();
    std::optional<DateTime> first, last;
    bool ok = true;
    from_error->clear();
    to_error->clear();
    // An empty date leaves that side of the range open.
    auto check = [&](const std::string& text, QLabel* error, std::optional<DateTime>& day) {
        if (text.empty()) return;
        const CheckResult c = validate_date_str(text);
        if (c) {
            day = day_of(text);
        } else {
            error->setText(qs(c.message));
            ok = false;
        }
    };
    check(from, from_error, first);
    check(to, to_error, last);
    // Compared only when both dates are accepted. An earlier end day is refused, while equal days
    // give a one-day range.
    if (ok && first && last && *last < *first) {
        to_error->setText(QStringLiteral("结束日期不能早于开始日期"));
        ok = false;
    }
    // A reason takes a line of the bar only while there is one.
    from_error->setVisible(!from_error->text().isEmpty());
    to_error->setVisible(!to_error->text().isEmpty());
    // On failure the previous filters stay in force and neither tab is redrawn.
    if (!ok) return false;

    LogFilter f;
    // Index 0 (all levels) gives rank -1.
    f.min_level_rank = level_combo->currentIndex() - 1;
    if (first) f.from = first->date_only().timestamp_text();
    // The upper bound is midnight of the day after the last day, so records during the last day
    // fall before it. The lower bound is the first day's midnight.
    if (last) f.to = last->date_only().add_days(1).timestamp_text();
    const std::string logger = logger_entry->text().trimmed().toStdString();
    const std::string text = text_entry->text().trimmed().toStdString();
    if (!logger.empty()) f.logger = logger;
    if (!text.empty()) f.text = text;
    filter_ = f;

    JournalFilter j;
    // The journal reuses the same day bounds and keyword; the logger and level filters have no
    // journal counterpart.
    j.from = f.from;
    j.to = f.to;
    if (type_combo->currentIndex() > 0) j.operation_type = type_combo->currentText().toStdString();
    if (!text.empty()) j.text = text;
    journal_filter_ = j;

    // Each tab is refreshed in its own guarded step, so a failure in one still lets the other
    // update.
    guarded_step(std::string(kFailure) + "筛选系统日志失败: ", [&] { apply_log_filter(); });
    guarded_step(std::string(kFailure) + "刷新操作日志失败: ", [&] { show_journal(); });
    return true;
}

void LogPage::_follow_tick() {
    // Skipped while a load is running; on_loaded replaces position_ and entries_ when the load
    // arrives.
    if (loading_) return;
    // read_new reads on from position_. Having no value means the file no longer continues from
    // there.
    const auto read = SystemLogReader::read_new(log_file_, position_, entries_);
    if (!read) {
        start_load();  // rotated or cut: read everything again
        return;
    }
    position_ = read->position;
    // With nothing new, the position is kept and the table is not rebuilt.
    if (read->bytes == 0) return;
    bytes_read_ += read->bytes;
    // The new entries, and an extended last one, point into these.
    texts_.insert(texts_.end(), read->texts.begin(), read->texts.end());
    for (const LogEntry& e : read->entries) entries_.push_back(e);
    apply_log_filter();
}

std::vector<QStringList> LogPage::log_rows() const {
    std::vector<QStringList> out;
    // Uses the model's current rows, so the export follows the active filter and the newest-first
    // order.
    for (std::size_t row : model_->rows()) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) cells << LogTableModel::cell(entries_[row], c);
        out.push_back(cells);
    }
    return out;
}

std::vector<QStringList> LogPage::journal_rows() const {
    std::vector<QStringList> out;
    for (int i = 0; i < journal_tree->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) cells << journal_tree->topLevelItem(i)->text(c);
        out.push_back(cells);
    }
    return out;
}

// The folder remembered under EXPORT_FOLDER_KEY, with last_export_folder_ passed along.
QString LogPage::export_folder() const { return remembered_folder(EXPORT_FOLDER_KEY, last_export_folder_); }

void LogPage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    // Tab index 1 is the journal; any other index exports the system log.
    const bool journal = tabs->currentIndex() == 1;
    const std::vector<QStringList> rows = journal ? journal_rows() : log_rows();
    if (rows.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("当前没有可导出的记录"));
        return;
    }
    const QString name =
        (journal ? QStringLiteral("操作日志") : QStringLiteral("系统日志")) + QStringLiteral(".xlsx");
    const QString path = dialogs.get_save_file_name(
        this, QStringLiteral("导出日志"), QDir(export_folder()).filePath(name), QStringLiteral(".xlsx"),
        {QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
    if (path.isEmpty()) return;
    // The chosen folder is remembered before exporting, so a later export starts there even when
    // this one fails.
    last_export_folder_ = remember_folder(EXPORT_FOLDER_KEY, path);
    const std::vector<std::string> headers = journal
                                                 ? std::vector<std::string>{"时间", "操作人", "类型", "内容"}
                                                 : std::vector<std::string>{"时间", "级别", "模块", "内容"};
    std::vector<std::vector<Value>> data;
    data.reserve(rows.size());
    for (const QStringList& row : rows) {
        std::vector<Value> cells;
        // Every cell is written as text, timestamps included.
        for (const QString& cell : row) cells.emplace_back(cell.toStdString());
        data.push_back(std::move(cells));
    }
    const ExportResult result =
        ExcelHelper(main_window->clock())
            .export_to_excel(data, headers, path.toStdString(), journal ? "操作日志" : "系统日志");
    // result.text is shown in both cases: after the success message, or as the error.
    if (result.success)
        dialogs.show_info(this, QStringLiteral("导出成功"), QStringLiteral("已导出到：\n") + qs(result.text));
    else
        dialogs.show_error(this, QStringLiteral("导出失败"), qs(result.text));
}

}  // namespace ergovant
