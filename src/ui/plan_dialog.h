#pragma once
// The price plan form of the cost page.
//
// Main thread only.

#include <QDialog>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cost_calculator.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ergovant {

class HourStrip;
class Page;

// The price plan form: "新增电价方案" with the configured tariff as a start, or "编辑电价方案" filled
// with a stored plan. Application-modal but not blocking; it deletes itself when closed.
class PlanDialog final : public QDialog {
public:
    // Field names: price_name, peak_price, valley_price, flat_price, peak_hours, valley_hours.
    static const std::vector<std::string>& field_names();

    // page: the page that opened it, refreshed after a save.
    PlanDialog(Page* page, std::optional<PricePlan> plan);

    std::optional<std::int64_t> plan_id() const { return plan_id_; }
    QLineEdit* entry(const std::string& field) const;
    // The message beside a field (empty when the field was accepted).
    QString error_text(const std::string& field) const;
    // "保存": checks every field; with all accepted, saves (or updates) the plan with its journal row.
    void on_save();

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QCheckBox* default_check = nullptr;  // new plans only
    HourStrip* strip = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void update_strip();

    Page* page_;
    std::optional<std::int64_t> plan_id_;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QLabel*> errors_;
};

}  // namespace ergovant
