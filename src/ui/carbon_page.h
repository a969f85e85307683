#pragma once
// The carbon page: today's, this month's and this year's net emissions, the factor and the green
// electricity as cards; this year's net emissions against the annual target, set against the share
// of the year gone; the last 30 days (gross, green offset, net) and the months of this year as
// charts; the entries that change the accounting (green electricity of a day, the emission factor)
// and the carbon report over a chosen number of days.
//
// Main thread only. Every figure comes from one call of the window's carbon manager,
// CarbonManager::page_figures (one snapshot), read afresh at each refresh (a null manager counts as
// absent); the page only formats it. refresh() guards each of its steps by itself, writes one
// "[CarbonPage] ..." line on standard output for a step that fails and never throws.
//
// An entry is checked by the input validators before anything is written: a refused value shows its
// reason beside the field, keeps what was typed and stores nothing. An accepted change is confirmed
// in a message box first and lands together with its row in the operation journal.

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "core/carbon_manager.h"
#include "ui/chart_helper.h"
#include "ui/page.h"
#include "ui/target_bar.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ergovant {

class CarbonPage final : public Page {
public:
    CarbonPage(QWidget* parent, MainWindow* main_window);
    ~CarbonPage() override;

    void refresh() override;

    // The entries' buttons.
    void _on_add_green();
    void _on_set_factor();
    void _on_export();

    // The days the report covers, as chosen in the box.
    int export_days() const;

    std::unique_ptr<ChartHelper> history_chart;
    std::unique_ptr<ChartHelper> monthly_chart;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* today_label = nullptr;
    QLabel* month_label = nullptr;
    QLabel* year_label = nullptr;
    QLabel* factor_label = nullptr;
    QLabel* green_today_label = nullptr;
    QLabel* green_month_label = nullptr;
    TargetBar* target_bar = nullptr;
    QLabel* target_percent_label = nullptr;
    QLabel* target_text_label = nullptr;
    QLabel* target_status_label = nullptr;
    QLineEdit* green_date_entry = nullptr;
    QLabel* green_date_error = nullptr;
    QLineEdit* green_kwh_entry = nullptr;
    QLabel* green_kwh_error = nullptr;
    QPushButton* green_button = nullptr;
    QLineEdit* factor_entry = nullptr;
    QLabel* factor_error = nullptr;
    QPushButton* factor_button = nullptr;
    QComboBox* export_days_box = nullptr;
    QPushButton* export_button = nullptr;

    QLabel* _create_card(QWidget* parent, const QString& title, std::string_view accent);

    // None without a manager; throws when the database failed.
    std::optional<CarbonFigures> read_figures(int history_days) const;
    void _refresh_cards(const CarbonFigures* figures);
    void _refresh_target(const CarbonFigures* figures);
    void _refresh_history_chart(const CarbonFigures* figures);
    void _refresh_monthly_chart(const CarbonFigures* figures);

    // The factor entry follows the stored factor while it still shows what the page last put there.
    QString factor_shown_;
    // The two charts side by side, or one above the other on a narrow page.
    QBoxLayout* charts_row_ = nullptr;
};

}  // namespace ergovant
