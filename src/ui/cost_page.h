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
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cost_calculator.h"
#include "ui/chart_helper.h"
#include "ui/page.h"
#include "ui/plan_dialog.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ergovant {

class CostPage;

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

    std::unique_ptr<ChartHelper> hourly_chart;
    std::unique_ptr<ChartHelper> history_chart;
    std::unique_ptr<ChartHelper> month_chart;
    std::unique_ptr<ChartHelper> months_chart;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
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
