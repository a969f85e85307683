/*
 * Builds the price-plan form and hands its texts to the cost calculator to check and save. The
 * constructor lays out one caption, entry and error label per field name in a grid, and keeps the
 * entries and error labels in two maps keyed by field name. on_save, update_strip and the
 * accessors all look fields up there. The peak and valley hour entries redraw the 24-hour strip on
 * each change. On save, the calculator's refusals are written beside their fields. Only a result
 * with no refusal and no failure closes the dialog and refreshes the page that opened it.
 */
#include "ui/plan_dialog.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "base/common.h"
#include "base/config.h"
#include "base/validators.h"
#include "core/operation_journal.h"
#include "ui/dialogs.h"
#include "ui/hour_strip.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Shown when the main window has no cost calculator at save time; this is checked before any entry
// is read.
constexpr const char* kNoCalculator = "电费计算器未初始化";

}  // namespace

// The order here is the grid's row order. Every key used with entries_.at and errors_.at elsewhere
// in this file is in this list; any other key would make at() throw.
const std::vector<std::string>& PlanDialog::field_names() {
    static const std::vector<std::string> names = {"price_name", "peak_price", "valley_price",
                                                   "flat_price", "peak_hours", "valley_hours"};
    return names;
}

PlanDialog::PlanDialog(Page* page, std::optional<PricePlan> plan) : QDialog(page), page_(page) {
    // plan_id_ stays empty for a new plan. on_save passes it to save_price_plan unchanged,
    // together with the form.
    if (plan) plan_id_ = plan->id;
    // With WA_DeleteOnClose, close() leads to the dialog's deletion. This is why on_save keeps
    // page_ in a local before closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(plan ? QStringLiteral("编辑电价方案") : QStringLiteral("新增电价方案"));
    setObjectName("planDialog");
    setStyleSheet(QStringLiteral("QDialog#planDialog { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    resize(640, 440);

    // A new plan starts from a default-constructed PricePlan, whose prices and hours fill the
    // entries. Only the name is left blank for a new plan.
    const PricePlan start = plan ? *plan : PricePlan{};
    const std::map<std::string, QString> values = {
        {"price_name", plan ? QString::fromStdString(start.price_name) : QString()},
        {"peak_price", QString::fromStdString(python_float_repr(start.peak_price))},
        {"valley_price", QString::fromStdString(python_float_repr(start.valley_price))},
        {"flat_price", QString::fromStdString(python_float_repr(start.flat_price))},
        {"peak_hours", QString::fromStdString(start.peak_hours)},
        {"valley_hours", QString::fromStdString(start.valley_hours)},
    };
    const std::map<std::string, QString> captions = {
        {"price_name", QStringLiteral("方案名称")},
        {"peak_price", QStringLiteral("峰时电价(元/kWh)")},
        {"valley_price", QStringLiteral("谷时电价(元/kWh)")},
        {"flat_price", QStringLiteral("平时电价(元/kWh)")},
        {"peak_hours", QStringLiteral("峰时段")},
        {"valley_hours", QStringLiteral("谷时段")},
    };

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // r counts grid rows. Each field takes column 0 for the caption, 1 for the entry and 2 for its
    // error label.
    int r = 0;
    for (const std::string& field : field_names()) {
        QLabel* caption = text_label(this, captions.at(field) + QStringLiteral("："), COLOR_TEXT_PRIMARY);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The name entry is 20 characters wide; the four prices and two hour ranges are 18.
        QLineEdit* entry = boxed_entry(this, field == "price_name" ? 20 : 18);
        entry->setText(values.at(field));
        QLabel* error = error_text_label(this);
        error->setMinimumWidth(200);
        grid->addWidget(caption, r, 0);
        grid->addWidget(entry, r, 1);
        grid->addWidget(error, r, 2);
        entries_[field] = entry;
        errors_[field] = error;
        ++r;
    }
    // Only the error column stretches, so a long refusal reason widens that column and leaves the
    // entries at their fixed width.
    grid->setColumnStretch(2, 1);
    form->addLayout(grid);
    form->addWidget(text_label(this, QStringLiteral("时段格式如 9-12,14-17；结束小时不含，23-7 表示跨零点。"),
                               COLOR_TEXT_SECONDARY, 9));

    // The default check box exists only for new plans. When editing, default_check stays nullptr,
    // and on_save reads that as unchecked.
    if (!plan) {
        default_check = new QCheckBox(QStringLiteral("设为默认方案（按此方案计费）"), this);
        default_check->setObjectName(QStringLiteral("defaultCheck"));
        default_check->setFont(page_font(10));
        default_check->setStyleSheet(checkbox_style());
        form->addWidget(default_check);
    }

    auto* legend = new QHBoxLayout;
    legend->addWidget(text_label(this, QStringLiteral("24 小时时段预览："), COLOR_TEXT_PRIMARY, 10, true));
    for (const auto& [word, name] :
         {std::pair{"peak", "■ 峰时"}, std::pair{"valley", "■ 谷时"}, std::pair{"flat", "■ 平时"}})
        legend->addWidget(text_label(this, QString::fromUtf8(name), tariff_period_color(word), 10, true));
    legend->addStretch(1);
    form->addLayout(legend);
    strip = new HourStrip(this);
    strip->setObjectName(QStringLiteral("strip"));
    form->addWidget(strip);
    // Only the two hour entries drive the strip. The entries' texts were set before these
    // connections existed, so update_strip is called once by hand afterwards to draw the starting
    // hours.
    for (const char* field : {"peak_hours", "valley_hours"})
        connect(entries_.at(field), &QLineEdit::textChanged, this, [this] { update_strip(); });
    update_strip();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button = action_button(this, QStringLiteral("保存"), COLOR_NORMAL);
    save_button->setObjectName(QStringLiteral("saveButton"));
    cancel_button = action_button(this, QStringLiteral("取消"), COLOR_TEXT_SECONDARY);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    // Neither button is auto-default, so pressing Enter in an entry presses neither save nor
    // cancel.
    save_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    form->addStretch(1);
    form->addLayout(buttons);
    connect(save_button, &QPushButton::clicked, this, [this] { on_save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
}

QLineEdit* PlanDialog::entry(const std::string& field) const {
    const auto it = entries_.find(field);
    // Gives nullptr for any name outside field_names().
    return it == entries_.end() ? nullptr : it->second;
}

QString PlanDialog::error_text(const std::string& field) const {
    const auto it = errors_.find(field);
    // Empty for an unknown field as well as for an accepted one.
    return it == errors_.end() ? QString() : it->second->text();
}

void PlanDialog::update_strip() {
    // The strip gets both hour texts trimmed, so surrounding spaces do not reach it.
    strip->set_hours(trim_text(entries_.at("peak_hours")->text()),
                     trim_text(entries_.at("valley_hours")->text()));
}

void PlanDialog::on_save() {
    // Earlier messages are cleared first, so after a retry only the current refusals remain
    // visible.
    for (auto& [field, label] : errors_) label->clear();
    Dialogs& dialogs = page_->main_window->dialogs();
    const auto calculator = page_->main_window->cost_calculator();
    // Without a calculator, the form stays open with its entries untouched.
    if (!calculator) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoCalculator));
        return;
    }
    PricePlanForm form;
    // The raw entry texts go to the calculator untrimmed. It checks them and returns its refusals
    // keyed by these same field names.
    form.price_name = entries_.at("price_name")->text().toStdString();
    form.peak_price = entries_.at("peak_price")->text().toStdString();
    form.valley_price = entries_.at("valley_price")->text().toStdString();
    form.flat_price = entries_.at("flat_price")->text().toStdString();
    form.peak_hours = entries_.at("peak_hours")->text().toStdString();
    form.valley_hours = entries_.at("valley_hours")->text().toStdString();
    // A missing check box (editing) counts as not making the plan the default.
    form.make_default = default_check && default_check->isChecked();
    // The journal is built on the window's database and clock for this one save, and is handed to
    // save_price_plan with the form.
    OperationJournal journal(page_->main_window->db(), page_->main_window->clock());
    const CommandResult result = calculator->save_price_plan(plan_id_, form, journal);
    // A refusal for a field with no label here, such as "id", is skipped in this loop and handled
    // below.
    for (const FieldRefusal& r : result.refused)
        if (const auto it = errors_.find(r.field); it != errors_.end())
            it->second->setText(QString::fromStdString(r.reason));
    // A refusal of the id has no label beside any entry, so it is reported in a dialog, and the
    // form stays open.
    if (const auto gone = result.reason_for("id")) {
        dialogs.show_error(this, QStringLiteral("保存失败"), QString::fromStdString(*gone));
        return;
    }
    // Field refusals leave the form open with their messages and show no dialog.
    if (!result.refused.empty()) return;
    // A result that converts to false without refusals is a failure not tied to a field; its
    // failure text is shown.
    if (!result) {
        dialogs.show_error(this, QStringLiteral("保存失败"), QString::fromStdString(result.failure));
        return;
    }
    dialogs.show_info(this, QStringLiteral("保存成功"),
                      QStringLiteral("电价方案“%1”已保存")
                              .arg(QString::fromStdString(std::string(trim_blanks(form.price_name)))) +
                          (form.make_default ? QStringLiteral("，并已设为默认方案") : QString()));
    // page_ is copied before close(), because the dialog is being deleted and its members should
    // not be read after closing. The opening page then refreshes to show the saved plan.
    Page* page = page_;
    close();
    page->refresh();
}

}  // namespace ergovant
