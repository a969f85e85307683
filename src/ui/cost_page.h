#pragma once
// The electricity cost page: today's and this month's cost with the comparisons and the cost per kW
// of IT load; one day's 24 hours as bars coloured by tariff period; the last 30 days stacked by
// period; one month's period split as a pie and a span of months as bars; the price plans with their
// form (add, edit, delete, make default); and the chosen month's cost report as XLSX.
//
// Main thread only. Every figure comes from one call of the window's cost calculator,
// CostCalculator::page_figures (one snapshot), read afresh at each refresh (a null calculator counts
// as absent); the page only formats it. refresh() guards each of its steps by itself, writes one
// "[CostPage] ..." line on standard output for a step that fails and never throws. Typed entries
// are checked before anything is read or written; a refused entry shows its message beside the
// field and keeps what was typed. Each change to the plans is written together with its row in the
// operation journal and confirmed in a message box (through the window's Dialogs).

#include <QDialog>
#include <functional>
#include <QPointer>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cost_calculator.h"
#include "ui/chart_helper.h"
#include "ui/page.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ergovant {

class CostPage;

// The style of the pages' check boxes: a visible box, filled with the accent colour when checked.
QString checkbox_style();

// The 24 hours of a day in a row, each cell in the colour of its tariff period (peak, valley,
// flat), or all grey with a message when the hour texts cannot be read.
class HourStrip final : public QWidget {
public:
    explicit HourStrip(QWidget* parent);
    // Classifies the hours by the two hour-range texts; a text that the validator refuses leaves
    // the strip grey (period() then gives no value).
    void set_hours(const std::string& peak_hours, const std::string& valley_hours);
    // "peak", "valley" or "flat" of an hour 0-23, or no value while the texts are refused.
    std::optional<std::string> period(int hour) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::array<std::string, 24>> periods_;
};

// The price plan form: "新增电价方案" with the configured tariff as a start, or "编辑电价方案" filled
// with a stored plan. Application-modal but not blocking; it deletes itself when closed.
class PlanDialog final : public QDialog {
public:
    // Field names: price_name, peak_price, valley_price, flat_price, peak_hours, valley_hours.
    static const std::vector<std::string>& field_names();

    PlanDialog(CostPage* page, std::optional<PricePlan> plan);

    std::optional<std::int64_t> plan_id() const { return plan_id_; }
    QLineEdit* entry(const std::string& field) const;
    // The message beside a field (empty when the field was accepted).
    QString error_text(const std::string& field) const;
    // "保存": checks every field; with all accepted, saves (or updates) the plan with its journal row.
    void on_save();

    QCheckBox* default_check = nullptr;  // new plans only
    HourStrip* strip = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void update_strip();

    CostPage* page_;
    std::optional<std::int64_t> plan_id_;
    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QLabel*> errors_;
};

class CostPage final : public Page {
public:
    CostPage(QWidget* parent, MainWindow* main_window);
    ~CostPage() override;

    void refresh() override;

    // The entries' actions: each checks its entry (message beside it when refused) and redraws.
    void _on_choose_day();
    void _on_choose_month();
    void _on_choose_months();
    // The plan actions.
    PlanDialog* _on_add_plan();
    PlanDialog* _on_edit_plan();
    void _on_delete_plan();
    void _on_set_default();
    // The chosen month's cost report.
    void _on_export();

    PlanDialog* plan_dialog() const { return dialog_.data(); }
    // The id of the plan of the selected table row.
    std::optional<std::int64_t> selected_plan_id() const;
    // What the page now asks for.
    const CostPageRequest& request() const { return request_; }
    // The figures of the last refresh (none before it, without a calculator or when reading failed).
    const std::optional<CostFigures>& figures() const { return figures_; }

    // Runs change() and, when it reports success, records its journal row in the same write unit.
    // False when the change failed or could not be written.
    bool recorded_change(const std::function<bool()>& change, const std::string& operation_type,
                         const std::string& content);

    // Widgets.
    QLabel* today_label = nullptr;
    QLabel* month_label = nullptr;
    QLabel* mom_label = nullptr;
    QLabel* yoy_label = nullptr;
    QLabel* per_kw_label = nullptr;
    QLineEdit* day_entry = nullptr;
    QLabel* day_error = nullptr;
    QLabel* day_total_label = nullptr;
    QLineEdit* month_entry = nullptr;
    QLabel* month_error = nullptr;
    QLabel* month_summary_label = nullptr;
    QLineEdit* months_from_entry = nullptr;
    QLineEdit* months_to_entry = nullptr;
    QLabel* months_error = nullptr;
    QPushButton* export_button = nullptr;
    QTreeWidget* plan_table = nullptr;
    QPushButton* add_plan_button = nullptr;
    QPushButton* edit_plan_button = nullptr;
    QPushButton* delete_plan_button = nullptr;
    QPushButton* default_plan_button = nullptr;
    std::unique_ptr<ChartHelper> hourly_chart;
    std::unique_ptr<ChartHelper> history_chart;
    std::unique_ptr<ChartHelper> month_chart;
    std::unique_ptr<ChartHelper> months_chart;

private:
    friend class PlanDialog;

    QWidget* build_cards(QWidget* parent);
    QWidget* build_day(QWidget* parent);
    QWidget* build_history(QWidget* parent);
    QWidget* build_months(QWidget* parent);
    QWidget* build_plans(QWidget* parent);

    void resizeEvent(QResizeEvent* event) override;

    void read_figures();
    void _refresh_cards();
    void _refresh_hourly();
    void _refresh_history();
    void _refresh_month();
    void _refresh_months();
    void _refresh_plans();

    QBoxLayout* months_row_ = nullptr;
    // What the page last wrote into its entries.
    QString shown_day_;
    QString shown_month_;
    QString shown_from_;
    QString shown_to_;
    CostPageRequest request_;
    std::optional<CostFigures> figures_;
    QPointer<PlanDialog> dialog_;
};

}  // namespace ergovant
