/*
 * A modal dialog, deleted on close, for adding or editing a device and, optionally, its Modbus TCP
 * meter. The constructor builds a scrolling form of labelled rows, each with its own hidden error
 * line in errors_, and keeps the inputs in entries_ and combos_ keyed by field name; field_text,
 * set_field_text, form and meter_form all read through those maps. Saving passes form() with an
 * operation journal to the device manager's add or update, puts each refused field's reason beside
 * it, and on success closes and refreshes the page. The connection test checks only the meter
 * fields, runs test_meter_connection as a background task and shows its outcome under the button.
 * fit_to_screen and reveal keep the dialog on screen and the widget that matters in sight whenever
 * the form's height changes.
 */
#include "ui/device_dialog.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/validators.h"
#include "core/device_manager.h"
#include "core/device_meter.h"
#include "core/energy_collector.h"
#include "core/operation_journal.h"
#include "ui/background_tasks.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// True when text equals one of choices; it works for any range whose elements compare with a
// string_view.
bool listed(std::string_view text, const auto& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// An empty string becomes nullopt; any other text is returned as it is.
std::optional<std::string> none_if_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// The order matters. show_errors walks this list and gives focus to the first refused field it
// finds, so a refusal of name wins over one of status.
const std::vector<std::string>& DeviceDialog::field_names() {
    static const std::vector<std::string> names = {"name",       "device_type", "location",
                                                   "cabinet_id", "rated_power", "status"};
    return names;
}

// "source" is the radio-button row. Listing it here means a refusal of the source shows under the
// two choices and is cleared together with the meter inputs.
const std::vector<std::string>& DeviceDialog::meter_field_names() {
    static const std::vector<std::string> names = {"host", "port", "unit_id", "register_map", "source"};
    return names;
}

// One labelled input and the line under it for the reason it was refused (hidden while there is
// none), in a holder of their own.
void DeviceDialog::add_row(QVBoxLayout* layout, const char* label_text, const std::string& field,
                           QWidget* input) {
    const QFont font = page_font(10);
    auto* holder = new QWidget(this);
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(20, 4, 20, 4);
    line->setSpacing(0);
    QLabel* label = form_label(holder, QString::fromUtf8(label_text) + QStringLiteral("："),
                               COLOR_TEXT_PRIMARY, 10, false, Qt::AlignRight | Qt::AlignVCenter);
    // The label is 14 characters wide, and the error line below starts with a spacing of the same
    // width, so a message lines up under its input.
    label->setMinimumWidth(char_width(font, 14));
    line->addWidget(label);
    if (input) {
        input->setFont(font);
        line->addWidget(input, 1);
    }
    rows->addLayout(line);

    auto* error_line = new QHBoxLayout;
    error_line->setContentsMargins(20, 0, 20, 2);
    error_line->setSpacing(0);
    error_line->addSpacing(char_width(font, 14));
    QLabel* error = form_label(holder, QString(), COLOR_ALARM, 9, false);
    // Each error label is named "error_" followed by the field, for example "error_port", so tests
    // can find it.
    error->setObjectName(QStringLiteral("error_") + QString::fromStdString(field));
    error->setWordWrap(true);
    error->hide();
    error_line->addWidget(error, 1);
    rows->addLayout(error_line);
    // One error label per field. Adding a second row for the same field would replace the earlier
    // label in the map.
    errors_[field] = error;
    layout->addWidget(holder);
}

DeviceDialog::DeviceDialog(Page* page, std::optional<Device> device, std::optional<DeviceMeter> meter)
    : QDialog(page), page_(page) {
    // device_id_ is set only when editing. It decides whether on_save updates or adds, and which
    // success message is shown.
    if (device) device_id_ = device->id;
    // Closing deletes the dialog. For that reason on_save copies page_ into a local before
    // close(), and the refresh that follows does not go through the dialog's members.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(device ? QStringLiteral("编辑设备") : QStringLiteral("新增设备"));
    setObjectName("deviceDialog");
    // The theme draws no radio buttons: an unchecked one would be a dark ring on the dark ground.
    setStyleSheet(
        QStringLiteral(
            "QDialog#deviceDialog, QWidget#deviceForm { background-color: %1; }"
            "QRadioButton { color: %2; spacing: 6px; }"
            "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; border: 1px solid %3; "
            "background-color: %4; }"
            "QRadioButton::indicator:checked { border: 1px solid %5; background-color: "
            "qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %5, stop: 0.5 %5, "
            "stop: 0.6 %4, stop: 1 %4); }"
            "QRadioButton::indicator:hover { border: 1px solid %5; }")
            .arg(to_qstring(COLOR_BG), to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_TEXT_SECONDARY),
                 to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_ACCENT)));

    const QFont font = page_font(10);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The inputs scroll on a low screen; the buttons stay in sight below them.
    form_scroll = new QScrollArea(this);
    form_scroll->setObjectName(QStringLiteral("formScroll"));
    form_scroll->setFrameShape(QFrame::NoFrame);
    form_scroll->setWidgetResizable(true);
    form_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(form_scroll);
    content->setObjectName("deviceForm");
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(0, 10, 0, 0);
    form->setSpacing(0);

    // A row with choices becomes an editable combo box; a row whose choices pointer is null
    // becomes a plain line edit.
    struct FormRow {
        const char* label;
        const char* field;
        const std::string_view* choices;
        std::size_t choice_count;
    };
    // texts is only read when a device is given; for a new device every input starts empty.
    const DeviceForm texts = device ? device_form_of(*device) : DeviceForm{};
    const FormRow rows[] = {
        {"设备名称", "name", nullptr, 0},
        {"设备类型", "device_type", DEVICE_TYPES.data(), DEVICE_TYPES.size()},
        {"所在区域", "location", DEVICE_LOCATIONS.data(), DEVICE_LOCATIONS.size()},
        {"机柜编号", "cabinet_id", nullptr, 0},
        {"额定功率(kW)", "rated_power", nullptr, 0},
        {"运行状态", "status", DEVICE_STATUS.data(), DEVICE_STATUS.size()},
    };
    for (const FormRow& row : rows) {
        QWidget* input = nullptr;
        if (row.choices) {
            auto* box = new QComboBox(this);
            // Typing picks a choice quickly; what is typed is checked against the list on saving.
            box->setEditable(true);
            for (std::size_t i = 0; i < row.choice_count; ++i) box->addItem(to_qstring(row.choices[i]));
            // No item is selected and the edit text is cleared, so a new device starts blank
            // instead of quietly taking the first choice.
            box->setCurrentIndex(-1);
            box->setEditText(QString());
            box->setMinimumWidth(char_width(font, 23) + 30);
            combos_[row.field] = box;
            input = box;
        } else {
            auto* entry = new QLineEdit(this);
            entry->setMinimumWidth(char_width(font, 25));
            entries_[row.field] = entry;
            input = entry;
        }
        input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        add_row(form, row.label, row.field, input);
        // The text is set after add_row, through set_field_text, which writes an editable combo's
        // text directly even if it is not one of the choices.
        if (device) set_field_text(row.field, QString::fromStdString(device_form_text(texts, row.field)));
    }

    // ---- 数据来源
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(20, 10, 20, 2);
    heading->setSpacing(8);
    heading->addWidget(form_label(content, QStringLiteral("数据来源"), COLOR_ACCENT, 10, true));
    auto* rule = new QFrame(content);
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(
        QStringLiteral("QFrame { color: %1; background-color: %1; border: none; max-height: 1px; }")
            .arg(to_qstring(COLOR_BORDER)));
    rule->setFixedHeight(1);
    heading->addWidget(rule, 1);
    form->addLayout(heading);

    auto* choices = new QWidget(this);
    auto* choice_line = new QHBoxLayout(choices);
    choice_line->setContentsMargins(0, 0, 0, 0);
    choice_line->setSpacing(16);
    simulated_choice = new QRadioButton(QStringLiteral("模拟"), choices);
    simulated_choice->setObjectName(QStringLiteral("simulatedChoice"));
    modbus_choice = new QRadioButton(QStringLiteral("Modbus TCP"), choices);
    modbus_choice->setObjectName(QStringLiteral("modbusChoice"));
    for (QRadioButton* choice : {simulated_choice, modbus_choice}) {
        choice->setFont(font);
        choice_line->addWidget(choice);
    }
    choice_line->addStretch(1);
    // The radio row is registered under the field "source", so a refusal of the source has an
    // error line of its own.
    add_row(form, "采集方式", "source", choices);

    meter_box = new QWidget(this);
    meter_box->setObjectName(QStringLiteral("meterBox"));
    auto* meter_rows = new QVBoxLayout(meter_box);
    meter_rows->setContentsMargins(0, 0, 0, 0);
    meter_rows->setSpacing(0);
    // The host takes the line; a port or unit id is a few digits, and a short input says so.
    auto add_entry = [&](const char* label, const char* field, const QString& placeholder, bool short_input) {
        auto* entry = new QLineEdit(this);
        entry->setPlaceholderText(placeholder);
        entries_[field] = entry;
        if (!short_input) {
            entry->setMinimumWidth(char_width(font, 25));
            entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            add_row(meter_rows, label, field, entry);
            return;
        }
        entry->setFixedWidth(char_width(font, 10) + 12);
        auto* holder = new QWidget(this);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(entry);
        line->addStretch(1);
        add_row(meter_rows, label, field, holder);
    };
    add_entry("主机", "host", QStringLiteral("IP 地址或主机名"), false);
    add_entry("端口", "port", QStringLiteral("1–65535"), true);
    add_entry("单元 ID", "unit_id", QStringLiteral("0–255"), true);
    auto* maps = new QComboBox(this);
    // The register-map combo is not editable, so set_field_text selects it by findText rather than
    // by edit text.
    for (const RegisterMap& map : page_->main_window->register_maps())
        maps->addItem(QString::fromStdString(map.name));
    maps->setMinimumWidth(char_width(font, 23) + 30);
    maps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    combos_["register_map"] = maps;
    add_row(meter_rows, "寄存器表", "register_map", maps);

    auto* test_line = new QHBoxLayout;
    test_line->setContentsMargins(20, 4, 20, 4);
    test_line->setSpacing(0);
    test_line->addSpacing(char_width(font, 14));
    test_button = action_button(meter_box, QStringLiteral("测试连接"), COLOR_ACCENT);
    test_button->setObjectName(QStringLiteral("testButton"));
    test_button->setAutoDefault(false);
    test_line->addWidget(test_button);
    test_line->addStretch(1);
    meter_rows->addLayout(test_line);
    auto* result_line = new QHBoxLayout;
    result_line->setContentsMargins(20, 2, 20, 6);
    result_line->setSpacing(0);
    result_line->addSpacing(char_width(font, 14));
    test_result =
        form_label(meter_box, QString(), COLOR_TEXT_PRIMARY, 10, false, Qt::AlignLeft | Qt::AlignTop);
    test_result->setObjectName("testResult");
    test_result->setWordWrap(true);
    test_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_result->hide();
    result_line->addWidget(test_result, 1);
    meter_rows->addLayout(result_line);
    form->addWidget(meter_box);
    form->addStretch(1);
    form_scroll->setWidget(content);
    outer->addWidget(form_scroll, 1);

    // The stored settings, also disabled ones, so that choosing Modbus TCP again restores them.
    const DeviceMeter shown = meter.value_or(DeviceMeter{});
    // With no stored meter, the defaults of DeviceMeter fill the inputs.
    set_field_text("host", QString::fromStdString(shown.host));
    set_field_text("port", QString::number(shown.port));
    set_field_text("unit_id", QString::number(shown.unit_id));
    const QString map_name = QString::fromStdString(shown.register_map);
    // A map that is no longer known still shows; saving then says it is unknown.
    if (maps->findText(map_name) < 0) maps->addItem(map_name);
    maps->setCurrentIndex(maps->findText(map_name));
    // The timeout has no input. It is kept from the stored meter and handed back unchanged by
    // meter_form, and it also sets the wait shown during a test.
    meter_timeout_ms_ = shown.timeout_ms;

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 12, 20, 12);
    buttons->setSpacing(10);  // 5 pixels on each side of each button
    buttons->addStretch(1);
    save_button = action_button(this, QStringLiteral("保存"), COLOR_NORMAL);
    save_button->setObjectName(QStringLiteral("saveButton"));
    cancel_button = action_button(this, QStringLiteral("取消"), COLOR_TEXT_SECONDARY);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    buttons->addSpacing(5);
    outer->addLayout(buttons);
    // Neither button is a default button: Enter in an entry saves nothing by itself.
    save_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    connect(save_button, &QPushButton::clicked, this, [this] { on_save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
    connect(test_button, &QPushButton::clicked, this, [this] { on_test_connection(); });
    // Toggling the Modbus choice shows or hides the meter inputs through choose_source.
    connect(modbus_choice, &QRadioButton::toggled, this, [this](bool on) { choose_source(on); });
    QScrollBar* scroll_bar = form_scroll->verticalScrollBar();
    // Each change of the scroll range brings the reveal target into sight again. This handles
    // forms whose height settles only after later layout passes.
    connect(scroll_bar, &QScrollBar::rangeChanged, this, [this] {
        if (reveal_target_ && reveal_target_->isVisible())
            form_scroll->ensureWidgetVisible(reveal_target_, 10, 10);
    });
    // Any scrolling by the user drops the target, so later range changes no longer pull the view
    // back.
    connect(scroll_bar, &QScrollBar::actionTriggered, this, [this] { reveal_target_.clear(); });
    // A shown result belongs to the settings it was got with: a changed input takes it away.
    auto forget_result = [this] {
        // While a test is running, its "reading" message stays even when an input is edited; the
        // result shown on completion names the settings that were tested.
        if (!test_running_) test_result->hide();
    };
    // textEdited fires only for the user's typing, not for the setText calls made by
    // set_field_text.
    for (const char* field : {"host", "port", "unit_id"})
        connect(entries_.at(field), &QLineEdit::textEdited, this, forget_result);
    connect(maps, &QComboBox::currentIndexChanged, this, forget_result);

    // A stored meter that is disabled opens on the simulated choice, but its settings are still
    // filled in below. Checking the radio here already fires the toggled connection above.
    const bool metered = meter && meter->enabled;
    (metered ? modbus_choice : simulated_choice)->setChecked(true);
    meter_box->setVisible(metered);
    // The width stays 470, while fit_to_screen replaces the height of 400 with what the form
    // needs.
    resize(470, 400);
    fit_to_screen();
}

bool DeviceDialog::modbus_chosen() const { return modbus_choice->isChecked(); }

void DeviceDialog::choose_source(bool modbus) {
    // setChecked runs only when the radio state differs. A call that comes from the toggled signal
    // finds the state already matching and does not set it again.
    if (modbus_choice->isChecked() != modbus) (modbus ? modbus_choice : simulated_choice)->setChecked(true);
    meter_box->setVisible(modbus);
    // What was refused of the meter no longer stands in the way of a simulated device.
    if (!modbus)
        for (const std::string& field : meter_field_names()) set_error(field, QString());
    fit_to_screen();
    // On a low screen the inputs just shown would be below the fold.
    if (modbus && isVisible()) reveal(test_button);
}

void DeviceDialog::reveal(QWidget* widget) {
    // The form takes its new height only once the window system has resized the dialog and the
    // layouts have run, later than now: the widget is brought into sight again as the scroll range
    // follows, until the user scrolls for themselves.
    reveal_target_ = widget;
    // Called right away as well, for the case where the layout already has its final size.
    form_scroll->ensureWidgetVisible(widget, 10, 10);
}

void DeviceDialog::fit_to_screen() {
    QWidget* content = form_scroll->widget();
    // A row just shown or hidden, and a message just set, count at once (not only once the posted
    // layout requests are handled): every layout inside, the rows' own included, measures afresh.
    for (QLayout* layout : content->findChildren<QLayout*>()) layout->invalidate();
    content->layout()->invalidate();
    // The button row's margins are 12 above and 12 below, hence the added 24.
    const int buttons = save_button->sizeHint().height() + 24;
    // A wrapped message is as tall as the form's width makes it.
    int content_height = content->sizeHint().height();
    if (content->hasHeightForWidth())
        content_height = std::max(content_height, content->heightForWidth(width()));
    // The content plus the button row plus 2 pixels, but never under 300. For example, content of
    // 500 and a 30-pixel button give 500 + 54 + 2 = 556.
    int wanted = std::max(content_height + buttons + 2, 300);
    if (const QScreen* s = screen()) {
        // Room for the window frame and its title bar, which the window manager adds.
        const int frame = isVisible() ? std::max(0, frameGeometry().height() - height()) : 40;
        // The wanted height is capped to the screen. For example, an available height of 768 and a
        // 30-pixel frame allow at most 738.
        wanted = std::min(wanted, s->availableGeometry().height() - frame);
        // The centre is taken before the resize, so that the vertical move below can restore it.
        const QPoint centre = frameGeometry().center();
        resize(width(), wanted);
        if (isVisible()) {
            // Grown or shrunk about its centre, and still whole on the screen.
            const QRect area = s->availableGeometry();
            QRect outer = frameGeometry();
            // The x position stays; only the vertical centre is put back where it was.
            outer.moveCenter(QPoint(outer.center().x(), centre.y()));
            // The bottom is clamped first and then the top, so on a frame taller than the area the
            // top edge wins.
            if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
            if (outer.top() < area.top()) outer.moveTop(area.top());
            move(outer.topLeft());
        }
    } else {
        // Without a screen, the height is not capped.
        resize(width(), wanted);
    }
}

QLineEdit* DeviceDialog::entry(const std::string& field) const {
    auto it = entries_.find(field);
    return it == entries_.end() ? nullptr : it->second;
}

QComboBox* DeviceDialog::combo(const std::string& field) const {
    auto it = combos_.find(field);
    return it == combos_.end() ? nullptr : it->second;
}

QLabel* DeviceDialog::error_label(const std::string& field) const {
    auto it = errors_.find(field);
    return it == errors_.end() ? nullptr : it->second;
}

QString DeviceDialog::error_text(const std::string& field) const {
    const QLabel* label = error_label(field);
    // A hidden label counts as no error, even if it still holds old text.
    return label && !label->isHidden() ? label->text() : QString();
}

void DeviceDialog::set_error(const std::string& field, const QString& message) {
    QLabel* label = error_label(field);
    if (!label) return;
    label->setText(message);
    // An empty message hides the line, so set_error(field, QString()) is how an error is cleared.
    label->setVisible(!message.isEmpty());
}

QString DeviceDialog::field_text(const std::string& field) const {
    // Line edits are looked up before combos. A field in neither map reads as an empty string.
    if (QLineEdit* e = entry(field)) return e->text();
    if (QComboBox* c = combo(field)) return c->currentText();
    return {};
}

void DeviceDialog::set_field_text(const std::string& field, const QString& text) {
    if (QLineEdit* e = entry(field)) e->setText(text);
    if (QComboBox* c = combo(field)) {
        // An editable combo takes any text. A non-editable one selects the matching item, or no
        // item (index -1) when the text is not among them.
        if (c->isEditable())
            c->setEditText(text);
        else
            c->setCurrentIndex(c->findText(text));
    }
}

DeviceForm DeviceDialog::form() const {
    DeviceForm form;
    form.name = field_text("name").toStdString();
    form.device_type = field_text("device_type").toStdString();
    form.location = field_text("location").toStdString();
    form.cabinet_id = field_text("cabinet_id").toStdString();
    form.rated_power = field_text("rated_power").toStdString();
    form.status = field_text("status").toStdString();
    // Meter fields are included only when Modbus is chosen; otherwise form.meter keeps
    // DeviceForm's default.
    if (modbus_chosen()) form.meter = meter_form();
    return form;
}

DeviceMeterForm DeviceDialog::meter_form() const {
    return {field_text("host").toStdString(), field_text("port").toStdString(),
            field_text("unit_id").toStdString(), field_text("register_map").toStdString(), meter_timeout_ms_};
}

void DeviceDialog::on_save() {
    Dialogs& dialogs = page_->main_window->dialogs();
    const auto manager = page_->main_window->device_manager();
    // Without a device manager nothing is saved. The error is shown on the main window, not on
    // this dialog.
    if (!manager) {
        dialogs.show_error(page_->main_window->root(), QStringLiteral("错误"),
                           QStringLiteral("设备管理器未初始化"));
        return;
    }
    // A journal is built for each save and given to the manager together with the form.
    OperationJournal journal(page_->main_window->db(), page_->main_window->clock());
    const std::vector<RegisterMap>& maps = page_->main_window->register_maps();
    const CommandResult result = device_id_ ? manager->update_device(*device_id_, form(), maps, journal)
                                            : manager->add_device(form(), maps, journal);
    std::map<std::string, QString> refused;
    for (const FieldRefusal& r : result.refused) refused[r.field] = QString::fromStdString(r.reason);
    std::vector<std::string> fields = field_names();
    fields.insert(fields.end(), meter_field_names().begin(), meter_field_names().end());
    // Every device and meter field is either set to its reason or cleared, so reasons from an
    // earlier attempt do not stay.
    show_errors(fields, refused);
    // A device deleted meanwhile has no field to show its reason in.
    if (const auto gone = result.reason_for("id")) {
        dialogs.show_error(this, QStringLiteral("失败"), QString::fromStdString(*gone));
        return;
    }
    // With any field refused, the dialog stays open with the messages beside the fields and shows
    // no box.
    if (!result.refused.empty()) return;
    // Any other failure shows the manager's failure text after a prefix that depends on whether
    // the device was being added or edited.
    if (!result) {
        dialogs.show_error(
            this, QStringLiteral("失败"),
            (device_id_ ? QStringLiteral("更新设备信息时出错：") : QStringLiteral("新增设备时出错：")) +
                QString::fromStdString(result.failure));
        return;
    }
    if (device_id_)
        dialogs.show_info(this, QStringLiteral("成功"), QStringLiteral("设备信息已更新"));
    else
        dialogs.show_info(this, QStringLiteral("成功"), QStringLiteral("设备已新增，ID=%1").arg(result.id));
    // page_ is copied into a local first; see the note on WA_DeleteOnClose in the constructor.
    Page* page = page_;
    close();
    page->refresh();
}

void DeviceDialog::show_errors(const std::vector<std::string>& fields,
                               const std::map<std::string, QString>& refused) {
    // First pass: every listed field is either set to its refused reason or cleared.
    for (const std::string& field : fields) {
        const auto it = refused.find(field);
        set_error(field, it == refused.end() ? QString() : it->second);
    }
    // Second pass: focus goes to the first refused field in the order of fields, and its message
    // is scrolled into sight. The break stops after that one field.
    for (const std::string& field : fields) {
        if (!refused.count(field)) continue;
        if (QLineEdit* e = entry(field)) e->setFocus();
        if (QComboBox* c = combo(field)) c->setFocus();
        if (QLabel* error = error_label(field)) reveal(error);
        break;
    }
}

std::optional<DeviceMeter> DeviceDialog::meter_from_inputs(std::map<std::string, QString>& refused) const {
    std::vector<FieldRefusal> reasons;
    auto meter = device_meter_from_form(meter_form(), page_->main_window->register_maps(), reasons);
    // Reasons are merged into the caller's map by field; a later reason for the same field
    // overwrites an earlier one.
    for (const FieldRefusal& r : reasons) refused[r.field] = QString::fromStdString(r.reason);
    return meter;
}

void DeviceDialog::on_test_connection() {
    // A click during a running test does nothing; the button is also disabled below.
    if (test_running_) return;
    std::map<std::string, QString> refused;
    const std::optional<DeviceMeter> meter = meter_from_inputs(refused);
    // Only the meter fields' messages are set or cleared. Messages on the device fields stay as
    // they were.
    show_errors(meter_field_names(), refused);
    // No meter was built from the inputs, so nothing is tested.
    if (!meter) return;
    test_running_ = true;
    test_button->setEnabled(false);
    test_button->setText(QStringLiteral("正在连接…"));
    set_label_colors(test_result, COLOR_TEXT_SECONDARY, COLOR_BG);
    // The timeout is shown in seconds with {:g}: 3000 ms shows as "3" and 2500 ms as "2.5".
    test_result->setText(QStringLiteral("正在读取电表，最长等待 %1 秒…")
                             .arg(QString::fromStdString(fmt::format("{:g}", meter->timeout_ms / 1000.0))));
    test_result->show();
    fit_to_screen();
    reveal(test_result);
    MainWindow& window = *page_->main_window;
    window.background_tasks().run(
        this,
        [meter = *meter, maps = window.register_maps()](const BackgroundTasks::Task&) {
            MeterTest result;
            try {
                result = test_meter_connection(meter, maps);
            } catch (const std::exception& e) {
                result.message = std::string("测试连接失败：") + e.what();
            }
            return result;
        },
        [this, meter = *meter](const MeterTest& result) { show_test_result(result, meter); });
}

void DeviceDialog::show_test_result(const MeterTest& test, const DeviceMeter& meter) {
    // Clearing the flag lets later edits hide this result again and allows a new test to start.
    test_running_ = false;
    test_button->setEnabled(true);
    test_button->setText(QStringLiteral("测试连接"));
    if (!test.ok) {
        set_label_colors(test_result, COLOR_ALARM, COLOR_BG);
        test_result->setText(QString::fromStdString(test.message));
    } else {
        // Decimals as the figures are read: powers and current to the watt and milliampere.
        static constexpr std::array<std::pair<const char*, int>, kMeterQuantityCount> kUnits = {{
            {"kW", 3},
            {"V", 2},
            {"A", 3},
            {"", 3},
            {"kvar", 3},
            {"kWh", 2},
        }};
        QStringList lines;
        // A meter nearby answers in milliseconds, which "0.00 秒" would hide.
        const QString taken =
            test.seconds < 1.0
                ? QString::fromStdString(format_number(test.seconds * 1000.0, 0)) + QStringLiteral(" 毫秒")
                : QString::fromStdString(format_number(test.seconds, 2)) + QStringLiteral(" 秒");
        lines << QStringLiteral("连接成功（%1:%2，单元 %3），用时 %4")
                     .arg(QString::fromStdString(meter.host))
                     .arg(meter.port)
                     .arg(meter.unit_id)
                     .arg(taken);
        for (std::size_t i = 0; i < kMeterQuantityCount; ++i) {
            // A quantity the meter did not return is left out of the list rather than shown as
            // zero.
            if (!test.values[i]) continue;
            const auto [unit, decimals] = kUnits[i];
            QString line = to_qstring(quantity_label(static_cast<MeterQuantity>(i))) + QStringLiteral(" ") +
                           QString::fromStdString(format_number(*test.values[i], decimals));
            if (*unit) line += QStringLiteral(" ") + QString::fromUtf8(unit);
            lines << line;
        }
        set_label_colors(test_result, COLOR_NORMAL, COLOR_BG);
        // One line per figure in a label that wraps; fit_to_screen below grows the dialog to fit
        // the new lines.
        test_result->setText(lines.join('\n'));
    }
    test_result->show();
    fit_to_screen();
    reveal(test_result);
}

}  // namespace ergovant
