/*
 * Shows the alarm engine's alarms as a filtered, sortable tree, with count cards and handling
 * actions. refresh reads one snapshot (figures_), and the cards, the rows and every later action
 * work from it until the next refresh; a failed read leaves figures_ empty, so the cards show
 * dashes and the label names the failure. apply_filters rebuilds the tree from the snapshot,
 * folding open alarms of one device, type and state into one row whose members become child rows
 * only when that row is expanded. Actions work on the alarm ids stored in each row, and each
 * change ends with a refresh and an update of the window's alarm count.
 */
#include "ui/alarm_page.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "core/energy_collector.h"
#include "core/operation_journal.h"
#include "export/excel_helper.h"
#include "export/report_records.h"
#include "ui/dialogs.h"
#include "ui/handle_dialog.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// The first choice of each filter combo; it matches every value.
constexpr const char* kAll = "全部";
constexpr const char* kNoEngine = "告警引擎未初始化";
constexpr const char* kResolved = "已处理";
constexpr int kIdsRole = Qt::UserRole;       // column 0: the alarm ids of the row
constexpr int kSortRole = Qt::UserRole + 1;  // every column: the text the column sorts by
constexpr int kKeyRole = Qt::UserRole + 2;   // column 0: what keeps a row's selection across refreshes
// The least width of the content column; the resize filter widens it beyond this to fill the
// viewport.
constexpr int kContentWidth = 380;

// The level's colour, as the alarm report fills its level cells.
std::string_view level_color(std::string_view level) {
    // An unknown level gets no colour, and fill_row then leaves its cell unpainted.
    if (level == "紧急") return COLOR_ALARM;
    if (level == "严重") return COLOR_WARNING;
    if (level == "一般") return COLOR_ACCENT;
    return {};
}

// Levels sort by this rank, so a descending sort puts the most urgent first; an unknown level
// ranks 0, below all.
int level_rank(std::string_view level) {
    if (level == "紧急") return 3;
    if (level == "严重") return 2;
    if (level == "一般") return 1;
    return 0;
}

// Rows sort by their sort texts (times with the id, counts and levels padded), not by what they show.
class AlarmItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        // Without a tree the first column is compared. Sort texts compare as strings, which is why
        // fill_row zero-pads numbers: 0000000009 sorts before 0000000010, where "9" and "10" would
        // compare the other way.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return data(column, kSortRole).toString() < other.data(column, kSortRole).toString();
    }
};

}  // namespace

// ---- the page ----------------------------------------------------------------------------------------

AlarmPage::AlarmPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(10, 10, 10, 10);
    page->setSpacing(8);

    // ---- count cards
    auto* cards = plain_frame(body, "alarmCards", COLOR_BG);
    auto* cards_row = new QHBoxLayout(cards);
    cards_row->setContentsMargins(0, 0, 0, 0);
    cards_row->setSpacing(8);
    // Each card returns only its value label; the four are kept so that _refresh_counts can set
    // their texts.
    auto make_card = [&](const QString& title, std::string_view accent) {
        auto* card = plain_frame(cards, "alarmCard", COLOR_BG_SECONDARY, COLOR_BORDER);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(6, 8, 6, 8);
        layout->setSpacing(3);
        layout->addWidget(colored_label(card, title, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY));
        auto* value =
            colored_label(card, QStringLiteral("--"), page_font(18, true), accent, COLOR_BG_SECONDARY);
        layout->addWidget(value);
        cards_row->addWidget(card, 1);
        return value;
    };
    urgent_label = make_card(QStringLiteral("未处理 · 紧急"), COLOR_ALARM);
    urgent_label->setObjectName(QStringLiteral("urgentLabel"));
    serious_label = make_card(QStringLiteral("未处理 · 严重"), COLOR_WARNING);
    serious_label->setObjectName(QStringLiteral("seriousLabel"));
    general_label = make_card(QStringLiteral("未处理 · 一般"), COLOR_ACCENT);
    general_label->setObjectName(QStringLiteral("generalLabel"));
    total_label = make_card(QStringLiteral("未处理合计"), COLOR_TEXT_PRIMARY);
    total_label->setObjectName(QStringLiteral("totalLabel"));
    page->addWidget(cards);

    // ---- filters
    auto* filters = new QHBoxLayout;
    filters->setSpacing(6);
    auto add_combo = [&](const QString& caption, const QStringList& choices) {
        filters->addWidget(text_label(body, caption, COLOR_TEXT_PRIMARY));
        auto* box = new QComboBox(body);
        box->setFont(page_font(10));
        box->addItems(choices);
        filters->addWidget(box);
        // Any filter change rebuilds the tree from the snapshot already read, without reading the
        // database again.
        connect(box, &QComboBox::currentIndexChanged, this, [this] { apply_filters(); });
        return box;
    };
    QStringList states = {QString::fromUtf8(kAll)};
    for (std::string_view s : ALARM_STATUS) states << to_qstring(s);
    QStringList levels = {QString::fromUtf8(kAll)};
    // Levels are offered in the reverse order of ALARM_LEVELS.
    for (auto it = ALARM_LEVELS.rbegin(); it != ALARM_LEVELS.rend(); ++it) levels << to_qstring(*it);
    QStringList types = {QString::fromUtf8(kAll)};
    for (std::string_view t : ALARM_TYPES) types << to_qstring(t);
    state_filter = add_combo(QStringLiteral("状态："), states);
    state_filter->setObjectName(QStringLiteral("stateFilter"));
    level_filter = add_combo(QStringLiteral("级别："), levels);
    level_filter->setObjectName(QStringLiteral("levelFilter"));
    type_filter = add_combo(QStringLiteral("类型："), types);
    type_filter->setObjectName(QStringLiteral("typeFilter"));
    filters->addWidget(text_label(body, QStringLiteral("设备："), COLOR_TEXT_PRIMARY));
    device_filter = boxed_entry(body, 12);
    device_filter->setObjectName(QStringLiteral("deviceFilter"));
    device_filter->setPlaceholderText(QStringLiteral("设备名称"));
    filters->addWidget(device_filter);
    connect(device_filter, &QLineEdit::textChanged, this, [this] { apply_filters(); });
    fold_check = new QCheckBox(QStringLiteral("合并重复告警"), body);
    fold_check->setObjectName(QStringLiteral("foldCheck"));
    fold_check->setFont(page_font(10));
    fold_check->setChecked(true);
    fold_check->setToolTip(QStringLiteral("同一设备、同一类型、同一状态的未处理告警合并为一行"));
    fold_check->setStyleSheet(checkbox_style());
    connect(fold_check, &QCheckBox::toggled, this, [this] { apply_filters(); });
    filters->addStretch(1);
    page->addLayout(filters);

    // ---- actions
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    in_hand_button = action_button(body, QStringLiteral("处理中"), COLOR_WARNING);
    in_hand_button->setObjectName(QStringLiteral("inHandButton"));
    resolve_button = action_button(body, QStringLiteral("已处理"), COLOR_NORMAL);
    resolve_button->setObjectName(QStringLiteral("resolveButton"));
    delete_button = action_button(body, QStringLiteral("删除"), COLOR_ALARM);
    delete_button->setObjectName(QStringLiteral("deleteButton"));
    patrol_button = action_button(body, QStringLiteral("立即巡检"), COLOR_ACCENT);
    patrol_button->setObjectName(QStringLiteral("patrolButton"));
    export_button = action_button(body, QStringLiteral("导出"), COLOR_ACCENT);
    export_button->setObjectName(QStringLiteral("exportButton"));
    for (QPushButton* b : {in_hand_button, resolve_button, delete_button}) actions->addWidget(b);
    actions->addSpacing(12);
    actions->addWidget(fold_check);
    actions->addSpacing(8);
    shown_label = text_label(body, QString(), COLOR_TEXT_SECONDARY, 9);
    shown_label->setObjectName(QStringLiteral("shownLabel"));
    shown_label->setMinimumWidth(40);
    actions->addWidget(shown_label, 1);
    actions->addWidget(patrol_button);
    actions->addWidget(export_button);
    page->addLayout(actions);
    connect(in_hand_button, &QPushButton::clicked, this, [this] { _on_take_in_hand(); });
    connect(resolve_button, &QPushButton::clicked, this, [this] { _on_resolve(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { _on_delete(); });
    connect(patrol_button, &QPushButton::clicked, this, [this] { _on_patrol(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });

    // ---- table
    tree = new QTreeWidget(body);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setFont(page_font(10));
    tree->header()->setFont(page_font(10, true));
    // Root decoration is what shows the expand arrow of folded rows.
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setHeaderLabels({QStringLiteral("告警时间"), QStringLiteral("次数"), QStringLiteral("类型"),
                           QStringLiteral("级别"), QStringLiteral("设备"), QStringLiteral("告警内容"),
                           QStringLiteral("状态"), QStringLiteral("处理人"), QStringLiteral("处理时间"),
                           QStringLiteral("解决时间"), QStringLiteral("首次时间")});
    // One width per column, in the order of the header labels; the content column's width is only
    // its least, and it widens on resize.
    const int widths[ColumnCount] = {170, 50, 80, 60, 110, kContentWidth, 70, 90, 150, 150, 150};
    for (int c = 0; c < ColumnCount; ++c) tree->setColumnWidth(c, widths[c]);
    tree->header()->setDefaultAlignment(Qt::AlignCenter);
    tree->header()->setStretchLastSection(false);
    // Sorting is enabled after the widths are set, starting with the newest alarm time first.
    tree->setSortingEnabled(true);
    tree->sortByColumn(TimeColumn, Qt::DescendingOrder);
    tree->setMinimumHeight(260);
    // The viewport's resize events reach eventFilter, which gives the spare width to the content
    // column.
    tree->viewport()->installEventFilter(this);
    // Expanding a folded row fills its child rows on demand.
    connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expand_group(item); });
    page->addWidget(tree, 1);
}

AlarmPage::~AlarmPage() = default;

void AlarmPage::read_figures() {
    // The old figures are dropped first, so a missing engine or a failed read leaves the page with
    // no figures rather than stale ones.
    figures_.reset();
    const auto engine = main_window->alarm_engine();
    if (!engine) return;
    try {
        figures_ = engine->page_figures();
        // page_figures can report a failed read as no value instead of throwing; both cases are
        // logged and leave figures_ empty.
        if (!figures_) print_line("[AlarmPage] 读取告警失败: 数据库未能读取");
    } catch (const std::exception& e) {
        print_line(std::string("[AlarmPage] 读取告警失败: ") + e.what());
    }
}

void AlarmPage::refresh() {
    read_figures();
    guarded_step("[AlarmPage] 刷新告警统计失败: ", [&] { _refresh_counts(); });
    guarded_step("[AlarmPage] 刷新告警列表失败: ", [&] { apply_filters(); });
}

void AlarmPage::_refresh_counts() {
    // With no figures every card shows --, as it did before the first read.
    if (!figures_) {
        for (QLabel* label : {urgent_label, serious_label, general_label, total_label})
            label->setText(QStringLiteral("--"));
        return;
    }
    urgent_label->setText(QString::number(figures_->open.urgent));
    serious_label->setText(QString::number(figures_->open.serious));
    general_label->setText(QString::number(figures_->open.general));
    total_label->setText(QString::number(figures_->open.total));
}

bool AlarmPage::eventFilter(QObject* watched, QEvent* event) {
    // The content column takes the viewport width the other columns leave, never less than
    // kContentWidth: with the others at their starting 1080 pixels, a 1600-pixel viewport gives it
    // 520, and a 1200-pixel one keeps it at 380.
    if (watched == tree->viewport() && event->type() == QEvent::Resize) {
        int others = 0;
        for (int c = 0; c < ColumnCount; ++c)
            if (c != ContentColumn) others += tree->columnWidth(c);
        tree->setColumnWidth(ContentColumn, std::max(kContentWidth, tree->viewport()->width() - others));
    }
    // The event is always passed on, so the tree still handles its own resize.
    return Page::eventFilter(watched, event);
}

void AlarmPage::apply_filters() {
    // What the operator had selected and opened stays so across a refresh.
    QSet<QString> selected_keys;
    QSet<QString> expanded_keys;
    for (QTreeWidgetItem* item : tree->selectedItems())
        selected_keys.insert(item->data(0, kKeyRole).toString());
    // Only top-level rows can be expanded, so only their keys are gathered.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isExpanded())
            expanded_keys.insert(tree->topLevelItem(i)->data(0, kKeyRole).toString());
    tree->clear();
    if (!figures_) {
        // An empty snapshot is worded by its cause: no engine, or a read that failed.
        shown_label->setText(main_window->alarm_engine() ? QStringLiteral("读取告警失败")
                                                         : QString::fromUtf8(kNoEngine));
        return;
    }

    // Names are rebuilt from the snapshot's device rows; an alarm whose device id is not among
    // them is shown by its number through name_of.
    device_names_.clear();
    for (const Row& device : figures_->devices)
        device_names_[device.get_int("id").value_or(0)] = device.get_text("name").value_or("");

    const std::string state = state_filter->currentText().toStdString();
    const std::string level = level_filter->currentText().toStdString();
    const std::string type = type_filter->currentText().toStdString();
    const QString device_text = device_filter->text().trimmed();
    std::vector<const AlarmRecord*> shown;
    for (const AlarmRecord& a : figures_->alarms) {
        // The filters combine with AND; the device text is matched case-insensitively anywhere in
        // the shown name, so part of the whole-site label also finds alarms with no device.
        if (state != kAll && a.status != state) continue;
        if (level != kAll && a.alarm_level != level) continue;
        if (type != kAll && a.alarm_type != type) continue;
        if (!device_text.isEmpty() &&
            !QString::fromStdString(name_of(a)).contains(device_text, Qt::CaseInsensitive))
            continue;
        shown.push_back(&a);
    }

    // Open alarms of one device, type and state fold into one row (newest first inside).
    using GroupKey = std::tuple<std::optional<std::int64_t>, std::string, std::string>;
    std::map<GroupKey, std::vector<const AlarmRecord*>> groups;
    std::vector<std::vector<const AlarmRecord*>> rows;
    std::map<GroupKey, std::size_t> row_of_group;
    for (const AlarmRecord* a : shown) {
        // Resolved alarms never fold, and with folding off every alarm is its own row. The first
        // alarm of a key opens its row and later ones join it, so members keep the order of
        // figures_->alarms; fill_row takes the first member as newest and the last as oldest.
        if (fold_check->isChecked() && a->status != kResolved) {
            const GroupKey key{a->device_id, a->alarm_type, a->status};
            const auto found = row_of_group.find(key);
            if (found != row_of_group.end()) {
                rows[found->second].push_back(a);
                continue;
            }
            row_of_group[key] = rows.size();
        }
        rows.push_back({a});
    }

    // A table of tens of thousands of rows rebuilt every 30 seconds would stall the window: the
    // newest rows are shown, and the filters reach the others.
    const std::size_t limit = std::min(rows.size(), MAX_ROWS);
    // Sorting is off while the items are added, so the tree does not re-sort at each insertion;
    // turning it back on sorts them once by the current column.
    tree->setSortingEnabled(false);
    QList<QTreeWidgetItem*> items;
    for (std::size_t r = 0; r < limit; ++r) {
        auto* item = new AlarmItem;
        fill_row(item, rows[r]);
        // A folded row gets its alarms' rows when it is opened.
        if (rows[r].size() > 1) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        items << item;
    }
    tree->addTopLevelItems(items);
    tree->setSortingEnabled(true);
    // Expanding a restored row here emits itemExpanded, which fills its children through
    // expand_group before the inner loop restores their selection.
    for (QTreeWidgetItem* item : items) {
        const QString key = item->data(0, kKeyRole).toString();
        if (expanded_keys.contains(key)) item->setExpanded(true);
        if (selected_keys.contains(key)) item->setSelected(true);
        for (int i = 0; i < item->childCount(); ++i)
            if (selected_keys.contains(item->child(i)->data(0, kKeyRole).toString()))
                item->child(i)->setSelected(true);
    }
    // The tooltip names both numbers in full; the label shortens them, marks a capped list, and
    // then its tooltip points to the filters for older alarms.
    const QString counted = QStringLiteral("显示 %1 行，共 %2 条告警").arg(limit).arg(shown.size());
    shown_label->setText(rows.size() > limit
                             ? QStringLiteral("%1 行（仅最新）· %2 条").arg(limit).arg(shown.size())
                             : QStringLiteral("%1 行 · %2 条").arg(limit).arg(shown.size()));
    shown_label->setToolTip(rows.size() > limit ? counted + QStringLiteral("；更早的请用筛选查看") : counted);
}

std::string AlarmPage::name_of(const AlarmRecord& alarm) const {
    // An alarm with no device belongs to the whole site; an id missing from device_names_ is shown
    // by its number.
    if (!alarm.device_id) return "全站";
    const auto it = device_names_.find(*alarm.device_id);
    return it != device_names_.end() ? it->second : fmt::format("设备 {}", *alarm.device_id);
}

void AlarmPage::expand_group(QTreeWidgetItem* item) {
    // Only an unfilled top-level row is filled, and only while figures exist: a second expansion,
    // or an expanded child, does nothing.
    if (!figures_ || item->childCount() > 0 || item->parent()) return;
    const QVariantList ids = item->data(0, kIdsRole).toList();
    if (ids.size() < 2) return;
    // Ids are looked up in the current snapshot; an id no longer in it is skipped rather than
    // shown as an empty row.
    std::map<std::int64_t, const AlarmRecord*> by_id;
    for (const AlarmRecord& a : figures_->alarms) by_id[a.id] = &a;
    for (const QVariant& v : ids) {
        const auto it = by_id.find(v.toLongLong());
        if (it == by_id.end()) continue;
        auto* child = new AlarmItem(item);
        fill_row(child, {it->second});
    }
}

void AlarmPage::fill_row(QTreeWidgetItem* item, const std::vector<const AlarmRecord*>& members) const {
    // members is never empty here: every row that apply_filters and expand_group build holds at
    // least one alarm.
    const AlarmRecord& newest = *members.front();
    const AlarmRecord& oldest = *members.back();
    const bool folded = members.size() > 1;
    std::optional<AlarmHandling> handling;
    // The handling shown is the one with the latest handled_at among all members, compared as
    // text.
    for (const AlarmRecord* a : members) {
        const auto it = figures_->handling.find(a->id);
        if (it != figures_->handling.end() && (!handling || it->second.handled_at > handling->handled_at))
            handling = it->second;
    }
    QVariantList ids;
    for (const AlarmRecord* a : members) ids << QVariant::fromValue<qlonglong>(a->id);
    // The newest id, zero-padded to 19 digits, is appended to every sort text, so equal texts
    // order by id and ids of different lengths compare as numbers: 42 becomes 0000000000000000042.
    const QString id_key = QString::fromStdString(fmt::format("{:019d}", newest.id));
    QStringList texts;
    texts.resize(ColumnCount);
    texts[TimeColumn] = QString::fromStdString(newest.created_at);
    texts[CountColumn] = QString::number(members.size());
    texts[TypeColumn] = QString::fromStdString(newest.alarm_type);
    texts[LevelColumn] = QString::fromStdString(newest.alarm_level);
    texts[DeviceColumn] = QString::fromStdString(name_of(newest));
    texts[ContentColumn] = folded ? QStringLiteral("【%1 条重复】").arg(members.size()) +
                                        QString::fromStdString(newest.alarm_content)
                                  : QString::fromStdString(newest.alarm_content);
    texts[StateColumn] = QString::fromStdString(newest.status);
    texts[HandlerColumn] = handling ? QString::fromStdString(handling->handler) : QString();
    texts[HandledColumn] = handling ? QString::fromStdString(handling->handled_at) : QString();
    texts[ResolvedColumn] = QString::fromStdString(newest.resolved_at.value_or(""));
    // The first time is filled only for a folded row, taken from its oldest member.
    texts[FirstTimeColumn] = folded ? QString::fromStdString(oldest.created_at) : QString();
    for (int c = 0; c < ColumnCount; ++c) {
        item->setText(c, texts[c]);
        item->setData(c, kSortRole, texts[c] + id_key);
        if (c != ContentColumn) item->setTextAlignment(c, Qt::AlignCenter);
    }
    // Count and level override the plain sort text: a count is padded to 10 digits, and a level is
    // replaced by its rank, so a level of rank 3 sorts above one of rank 1.
    item->setData(CountColumn, kSortRole,
                  QString::fromStdString(fmt::format("{:010d}", members.size())) + id_key);
    item->setData(LevelColumn, kSortRole, QString::number(level_rank(newest.alarm_level)) + id_key);
    item->setToolTip(ContentColumn,
                     QString::fromStdString(newest.alarm_content) +
                         (handling && !handling->note.empty()
                              ? QStringLiteral("\n备注：") + QString::fromStdString(handling->note)
                              : QString()));
    const std::string_view color = level_color(newest.alarm_level);
    if (!color.empty()) {
        item->setBackground(LevelColumn, QColor(to_qstring(color)));
        item->setForeground(LevelColumn, QColor(to_qstring(COLOR_BG)));
    }
    if (newest.status == kResolved)
        item->setForeground(StateColumn, QColor(to_qstring(COLOR_NORMAL)));
    else if (newest.status == "处理中")
        item->setForeground(StateColumn, QColor(to_qstring(COLOR_WARNING)));
    item->setData(0, kIdsRole, ids);
    // A folded row's key is its group, which survives new members joining and a change of the
    // newest id, with -1 for no device; a single row's key is its alarm id.
    item->setData(0, kKeyRole,
                  folded ? QString::fromStdString(fmt::format("group:{}:{}:{}",
                                                              newest.device_id ? *newest.device_id : -1,
                                                              newest.alarm_type, newest.status))
                         : QStringLiteral("id:%1").arg(newest.id));
}

// Ids come from selected rows and selected children in tree order, each id once: a selected folded
// row together with one of its selected children yields that child's id only once.
std::vector<std::int64_t> AlarmPage::selected_ids() const {
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    const auto take = [&](const QTreeWidgetItem* item) {
        for (const QVariant& v : item->data(0, kIdsRole).toList())
            if (seen.insert(v.toLongLong()).second) ids.push_back(v.toLongLong());
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        if (item->isSelected()) take(item);
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->isSelected()) take(item->child(c));
    }
    return ids;
}

// Exports every alarm of every top-level row, folded members included, in the tree's current
// order; alarms beyond the row cap are not in the tree and are not exported.
std::vector<AlarmRecord> AlarmPage::shown_alarms() const {
    std::vector<AlarmRecord> out;
    if (!figures_) return out;
    std::map<std::int64_t, const AlarmRecord*> by_id;
    for (const AlarmRecord& a : figures_->alarms) by_id[a.id] = &a;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (const QVariant& v : tree->topLevelItem(i)->data(0, kIdsRole).toList())
            if (const auto it = by_id.find(v.toLongLong()); it != by_id.end()) out.push_back(*it->second);
    return out;
}

// No dialog is made when nothing is selected; otherwise dialog_ keeps the newest one, which is
// shown and returned.
HandleDialog* AlarmPage::open_handle_dialog(HandleDialog::Action action) {
    std::vector<std::int64_t> ids = selected_ids();
    if (ids.empty()) {
        main_window->dialogs().show_info(this, QStringLiteral("提示"),
                                         QStringLiteral("请先选择要处理的告警（可多选）"));
        return nullptr;
    }
    auto* dialog = new HandleDialog(this, action, std::move(ids));
    dialog_ = dialog;
    dialog->show();
    return dialog;
}

HandleDialog* AlarmPage::_on_take_in_hand() { return open_handle_dialog(HandleDialog::Action::InHand); }

HandleDialog* AlarmPage::_on_resolve() { return open_handle_dialog(HandleDialog::Action::Resolve); }

// The page re-reads its figures before the window's alarm count is updated.
void AlarmPage::after_change() {
    refresh();
    main_window->show_alarm_count();
}

void AlarmPage::_on_delete() {
    Dialogs& dialogs = main_window->dialogs();
    const std::vector<std::int64_t> ids = selected_ids();
    if (ids.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("请先选择要删除的告警（可多选）"));
        return;
    }
    if (!dialogs.ask_yes_no_warning(
            this, QStringLiteral("确认删除"),
            QStringLiteral("确定要删除选中的 %1 条告警吗？\n此操作不可恢复。").arg(ids.size())))
        return;
    const auto engine = main_window->alarm_engine();
    const auto db = main_window->db_manager();
    if (!engine || !db) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
        return;
    }
    // The journal's operator name is passed to delete_alarms, together with the journal itself.
    OperationJournal journal(db, main_window->clock());
    int deleted = 0;
    try {
        deleted = engine->delete_alarms(ids, journal.operator_name(), journal);
    } catch (const std::exception& e) {
        print_line(std::string("[AlarmPage] 删除告警失败: ") + e.what());
    }
    // The page is refreshed even when deletion threw, so the list shows what the database holds; a
    // count of 0 covers both a failure and nothing deleted.
    after_change();
    if (deleted == 0) {
        dialogs.show_error(this, QStringLiteral("删除失败"), QStringLiteral("删除告警时出错，未做任何修改"));
        return;
    }
    dialogs.show_info(this, QStringLiteral("删除完成"), QStringLiteral("已删除 %1 条告警").arg(deleted));
}

void AlarmPage::_on_patrol() {
    Dialogs& dialogs = main_window->dialogs();
    const auto engine = main_window->alarm_engine();
    const auto db = main_window->db_manager();
    if (!engine || !db) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
        return;
    }
    OperationJournal journal(db, main_window->clock());
    const AlarmEngine::PatrolOutcome outcome = engine->patrol(journal);
    // A failed patrol is logged and shown without refreshing the page.
    if (!outcome.result) {
        print_line("[AlarmPage] 巡检失败: " + outcome.result.failure);
        dialogs.show_error(this, QStringLiteral("巡检失败"), QString::fromStdString(outcome.result.failure));
        return;
    }
    const std::vector<NewAlarm>& raised = outcome.raised;
    after_change();
    if (raised.empty()) {
        dialogs.show_info(this, QStringLiteral("巡检完成"), QStringLiteral("未发现新告警"));
        return;
    }
    QStringList lines = {QStringLiteral("巡检发现 %1 条新告警：").arg(raised.size())};
    // At most 15 new alarms are listed; with 20 raised, the dialog ends with a line counting the
    // other 5.
    constexpr std::size_t kListed = 15;
    for (std::size_t i = 0; i < raised.size() && i < kListed; ++i)
        lines << QStringLiteral("[%1] %2：%3")
                     .arg(QString::fromStdString(raised[i].alarm_level),
                          QString::fromStdString(raised[i].alarm_type),
                          QString::fromStdString(raised[i].alarm_content));
    if (raised.size() > kListed)
        lines << QStringLiteral("…… 另有 %1 条，见告警列表").arg(raised.size() - kListed);
    dialogs.show_warning(this, QStringLiteral("巡检完成"), lines.join('\n'));
}

void AlarmPage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    const std::vector<AlarmRecord> alarms = shown_alarms();
    if (alarms.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("列表中没有数据可导出"));
        return;
    }
    const QString path = dialogs.get_save_file_name(
        this, QStringLiteral("导出告警报告"), QStringLiteral("告警报告.xlsx"), QStringLiteral(".xlsx"),
        {QStringLiteral("Excel 文件 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
    if (path.isEmpty()) return;
    // figures_ is present here: shown_alarms returns nothing without it, and an empty list has
    // already returned above.
    const std::vector<ExportRecord> records =
        alarm_report_records(alarms, figures_->devices, figures_->handling);
    const ExportResult result =
        ExcelHelper(main_window->clock()).export_alarm_report(records, path.toStdString());
    // result.text carries the written path on success and the cause on failure.
    if (result.success)
        dialogs.show_info(this, QStringLiteral("导出成功"),
                          QStringLiteral("已导出到：\n") + QString::fromStdString(result.text));
    else
        dialogs.show_error(this, QStringLiteral("导出失败"), QString::fromStdString(result.text));
}

}  // namespace ergovant
