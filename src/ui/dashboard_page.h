#pragma once
// The energy overview, first page of the window: four live totals, the total power of the last hour,
// the present power per machine room and four key indicators (PUE, today's carbon, this month's
// cost, saving rate).
//
// Main thread only. refresh() takes the collector's snapshot and reads every other figure through one
// call, EnergyOverview::dashboard_figures (one snapshot of the database); it only formats them. Each
// of its steps is guarded by itself, so it never throws.

#include <memory>
#include <optional>

#include "core/energy_overview.h"
#include "core/power_snapshot.h"
#include "ui/chart_helper.h"
#include "ui/page.h"

class QLabel;

namespace ergovant {

class EnergyCollector;

class DashboardPage final : public Page {
public:
    DashboardPage(QWidget* parent, MainWindow* main_window);
    ~DashboardPage() override;

    void refresh() override;

    // Charts.
    std::unique_ptr<ChartHelper> power_chart;
    std::unique_ptr<ChartHelper> region_chart;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    // Stat cards.
    QLabel* total_power_label = nullptr;
    QLabel* today_energy_label = nullptr;
    QLabel* month_energy_label = nullptr;
    QLabel* load_rate_label = nullptr;
    // Indicators.
    QLabel* pue_label = nullptr;
    QLabel* carbon_label = nullptr;
    QLabel* cost_label = nullptr;
    QLabel* save_rate_label = nullptr;

    QLabel* _create_stat_card(QWidget* parent, const QString& title);
    QLabel* _create_indicator(QWidget* parent, const QString& title, const QString& initial_text,
                              const char* initial_color);

    // has_db / has_pue / ...: whether the window holds that module; an absent one shows "--".
    void _refresh_top_cards(const std::optional<PowerSnapshot>& power, bool has_db,
                            const std::optional<DashboardFigures>& figures);
    void _refresh_power_chart(const std::shared_ptr<EnergyCollector>& collector);
    void _refresh_region_chart(bool has_db, const std::optional<DashboardFigures>& figures);
    void _refresh_indicators(const std::optional<DashboardFigures>& figures, bool has_pue, bool has_carbon,
                             bool has_cost);
};

}  // namespace ergovant
