#pragma once
// The PUE analysis page: the current PUE in large type with its level, the IT and total power behind
// it, the daily mean PUE of the last 7 or 30 days, the split of the present power into five
// categories and the optimisation advice for the current PUE. Its only control switches the trend
// between 7 and 30 days; it writes nothing.
//
// Main thread only. Every figure comes from one call of the window's PUE calculator,
// PUECalculator::page_figures (one snapshot), read afresh at each refresh (a null calculator counts
// as absent); the page only formats it. refresh() guards each of its four steps by itself, writes one
// "[PuePage] ..." line on standard output for a step that fails and never throws.

#include <memory>
#include <optional>

#include "core/pue_calculator.h"
#include "ui/chart_helper.h"
#include "ui/page.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace ergovant {

class PuePage final : public Page {
public:
    PuePage(QWidget* parent, MainWindow* main_window);
    ~PuePage() override;

    void refresh() override;

    // The buttons' action: 7 or 30. Choosing the span already shown does nothing; otherwise only the
    // trend chart is redrawn, and the span stays chosen across later refreshes.
    void _switch_trend_days(int days);

    int trend_days() const { return _trend_days; }

    QPushButton* days_7_btn = nullptr;
    QPushButton* days_30_btn = nullptr;
    std::unique_ptr<ChartHelper> trend_chart;
    std::unique_ptr<ChartHelper> pie_chart;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* pue_big_label = nullptr;
    QLabel* pue_level_label = nullptr;
    QLabel* it_power_label = nullptr;
    QLabel* total_power_label = nullptr;
    QListWidget* suggest_listbox = nullptr;

    QLabel* _create_power_card(QWidget* parent, const QString& title, std::string_view accent);
    void _style_days_button(QPushButton* button, bool chosen);

    // The figures for the chosen span; none without a calculator. A failed reading gives empty
    // figures, as an empty database would.
    std::optional<PueFigures> read_figures() const;
    // figures: none without a calculator.
    void _refresh_pue_top(const std::optional<PueFigures>& figures);
    void _refresh_trend_chart(const std::optional<PueFigures>& figures);
    void _refresh_pie_chart(const std::optional<PueFigures>& figures);
    void _refresh_suggestions(const std::optional<PueFigures>& figures);

    int _trend_days = 7;
};

}  // namespace ergovant
