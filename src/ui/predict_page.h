#pragma once
// The forecast page: the last 24 hours' consumption followed by the moving-average forecast of the
// next 24 hours on one time axis; the forecast set against the actual figures with their mean
// absolute and mean absolute percentage errors; the monthly consumption of the last year with the
// three-month straight-line extrapolation after it; the daily growth rate; the capacity warning for
// a utilisation and a limit the user may change (starting from the dashboard's load rate and
// CAPACITY_WARNING_PERCENT), shown as a gauge; and the forecast tables as a spreadsheet.
//
// Main thread only. Every figure comes from one call of the window's predictor,
// EnergyPredictor::page_figures (one snapshot), read afresh at each refresh (a null predictor counts
// as absent); the page only formats it. refresh() guards each of its steps by itself, writes one
// "[PredictPage] ..." line on standard output for a step that fails and never throws. The page
// writes nothing to the database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/predictor.h"
#include "ui/chart_helper.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ergovant {

class PredictPage final : public Page {
public:
    PredictPage(QWidget* parent, MainWindow* main_window);
    ~PredictPage() override;

    void refresh() override;

    // The capacity entries' buttons: check both values and compute the warning for them, or go back
    // to the live load rate and the configured limit.
    void _on_apply_capacity();
    void _on_live_capacity();
    void _on_export();

    // The utilisation and limit the user chose; none while the page follows the live load rate.
    std::optional<double> chosen_capacity() const { return _capacity; }
    double chosen_limit() const { return _limit; }

    // The time-axis labels of the 24-hour chart for a moment: the 24 hours up to the one holding
    // `as_of`, then the 24 after it; "HH:00", with the date where a day begins and at the start.
    static std::vector<QString> hour_labels(const DateTime& as_of);

    std::unique_ptr<ChartHelper> next_chart;
    std::unique_ptr<ChartHelper> compare_chart;
    std::unique_ptr<ChartHelper> monthly_chart;

    std::unique_ptr<ChartHelper> capacity_gauge;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* actual_total_label = nullptr;
    QLabel* forecast_total_label = nullptr;
    QLabel* growth_label = nullptr;
    QLabel* mae_label = nullptr;
    QLabel* mape_label = nullptr;
    QLabel* samples_label = nullptr;
    QLabel* capacity_source_label = nullptr;
    QLabel* days_label = nullptr;
    QLabel* suggestion_label = nullptr;
    QLineEdit* capacity_entry = nullptr;
    QLabel* capacity_error = nullptr;
    QLineEdit* limit_entry = nullptr;
    QLabel* limit_error = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* live_button = nullptr;
    QPushButton* export_button = nullptr;

    QLabel* _create_card(QWidget* parent, const QString& title, std::string_view accent);

    // None without a predictor; throws when the database failed.
    std::optional<ForecastFigures> read_figures() const;
    void _refresh_cards(const ForecastFigures* figures, const QString& why_empty);
    void _refresh_next_chart(const ForecastFigures* figures, const QString& why_empty);
    void _refresh_compare(const ForecastFigures* figures, const QString& why_empty);
    void _refresh_monthly_chart(const ForecastFigures* figures, const QString& why_empty);
    void _refresh_capacity(const ForecastFigures* figures, const QString& why_empty);

    std::optional<double> _capacity;
    double _limit;
    // The entries follow the figures while they still show what the page last put there.
    QString _capacity_shown;
    QString _limit_shown;
};

}  // namespace ergovant
