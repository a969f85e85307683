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
#include "ui/dialogs.h"
#include "ui/hour_strip.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/page_widgets.h"
#include "ui/recorded_change.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

constexpr const char* kNoCalculator = "电费计算器未初始化";

}  // namespace

const std::vector<std::string>& PlanDialog::field_names() {
    static const std::vector<std::string> names = {"price_name", "peak_price", "valley_price",
                                                   "flat_price", "peak_hours", "valley_hours"};
    return names;
}

PlanDialog::PlanDialog(Page* page, std::optional<PricePlan> plan) : QDialog(page), page_(page) {
    if (plan) plan_id_ = plan->id;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(plan ? QStringLiteral("编辑电价方案") : QStringLiteral("新增电价方案"));
    setObjectName("planDialog");
    setStyleSheet(QStringLiteral("QDialog#planDialog { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    resize(640, 440);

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
    int r = 0;
    for (const std::string& field : field_names()) {
        QLabel* caption = text_label(this, captions.at(field) + QStringLiteral("："), COLOR_TEXT_PRIMARY);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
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
    grid->setColumnStretch(2, 1);
    form->addLayout(grid);
    form->addWidget(text_label(this, QStringLiteral("时段格式如 9-12,14-17；结束小时不含，23-7 表示跨零点。"),
                               COLOR_TEXT_SECONDARY, 9));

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
    for (const char* field : {"peak_hours", "valley_hours"})
        connect(entries_.at(field), &QLineEdit::textChanged, this, [this] { update_strip(); });
    update_strip();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_button = action_button(this, QStringLiteral("保存"), COLOR_NORMAL);
    save_button->setObjectName(QStringLiteral("saveButton"));
    cancel_button = action_button(this, QStringLiteral("取消"), COLOR_TEXT_SECONDARY);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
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
    return it == entries_.end() ? nullptr : it->second;
}

QString PlanDialog::error_text(const std::string& field) const {
    const auto it = errors_.find(field);
    return it == errors_.end() ? QString() : it->second->text();
}

void PlanDialog::update_strip() {
    strip->set_hours(trim_text(entries_.at("peak_hours")->text()),
                     trim_text(entries_.at("valley_hours")->text()));
}

void PlanDialog::on_save() {
    bool accepted = true;
    auto refuse = [&](const std::string& field, const QString& message) {
        errors_.at(field)->setText(message);
        accepted = false;
    };
    for (auto& [field, label] : errors_) label->clear();

    const std::string name = trim_text(entries_.at("price_name")->text());
    if (name.empty())
        refuse("price_name", QStringLiteral("方案名称不能为空"));
    else if (utf8_code_points(name).size() > 50)
        refuse("price_name", QStringLiteral("方案名称长度不能超过50个字符"));

    std::map<std::string, double> prices;
    for (const char* field : {"peak_price", "valley_price", "flat_price"}) {
        const std::string typed = trim_text(entries_.at(field)->text());
        const CheckResult check = validate_price(typed);
        const std::optional<double> value = parse_number_text(typed);
        if (!check)
            refuse(field, QString::fromStdString(check.message));
        else if (!value || !std::isfinite(*value))
            refuse(field, QStringLiteral("电价必须是有限的数字"));
        else
            prices[field] = *value;
    }
    std::map<std::string, std::string> hours;
    for (const char* field : {"peak_hours", "valley_hours"}) {
        const std::string typed = trim_text(entries_.at(field)->text());
        const CheckResult check = validate_hours_str(typed);
        if (!check)
            refuse(field, QString::fromStdString(check.message));
        else
            hours[field] = typed;
    }
    if (!accepted) return;

    Dialogs& dialogs = page_->main_window->dialogs();
    const auto calculator = page_->main_window->cost_calculator();
    if (!calculator) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoCalculator));
        return;
    }
    const bool make_default = default_check && default_check->isChecked();
    const std::string summary =
        fmt::format("“{}”：峰 {} / 谷 {} / 平 {} 元/kWh，峰时段 {}，谷时段 {}", name,
                    python_float_repr(prices["peak_price"]), python_float_repr(prices["valley_price"]),
                    python_float_repr(prices["flat_price"]), hours["peak_hours"], hours["valley_hours"]);
    bool saved = false;
    if (!plan_id_) {
        saved = recorded_change(
            *page_->main_window,
            [&] {
                return calculator->save_price_plan(name, prices["peak_price"], prices["valley_price"],
                                                   prices["flat_price"], hours["peak_hours"],
                                                   hours["valley_hours"], make_default) > 0;
            },
            "新增电价方案", "新增电价方案" + summary + (make_default ? "，设为默认" : ""));
    } else {
        const std::int64_t id = *plan_id_;
        saved = recorded_change(
            *page_->main_window,
            [&] {
                return calculator->update_price_plan(id, name, prices["peak_price"], prices["valley_price"],
                                                     prices["flat_price"], hours["peak_hours"],
                                                     hours["valley_hours"]);
            },
            "修改电价方案", fmt::format("修改电价方案 ID={} 为", id) + summary);
    }
    if (!saved) {
        dialogs.show_error(this, QStringLiteral("保存失败"),
                           QStringLiteral("保存电价方案时出错，未做任何修改"));
        return;
    }
    dialogs.show_info(this, QStringLiteral("保存成功"),
                      QStringLiteral("电价方案“%1”已保存").arg(QString::fromStdString(name)) +
                          (make_default ? QStringLiteral("，并已设为默认方案") : QString()));
    Page* page = page_;
    close();
    page->refresh();
}

}  // namespace ergovant
