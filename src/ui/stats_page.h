#pragma once
// The statistics page: the energy of every device over a range of days (this month so far until
// the user chooses another) in a sortable table with each device's share, pies of the energy by
// device type and by machine room, the ten largest consumers as bars and one bar per day. The range
// can be exported as the energy report, and the table as shown through the generic table export.
//
// Main thread only. The figures come from one call, EnergyStatistics::page_figures over the range
// last accepted, read afresh at each refresh (a missing database manager shows as such). refresh()
// guards each of its steps and writes one "[StatsPage] ..." line on standard output for a step that
// fails. The dates typed are checked by the date validator first: a refused date gets its reason in
// red beside it, keeps what was typed, and the range shown stays as it was.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/energy_statistics.h"
#include "ui/chart_helper.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ergovant {

class StatsPage final : public Page {
public:
    // Table headings, in column order.
    static const QStringList& headings();
    static constexpr int ENERGY_COLUMN = 4;
    static constexpr int SHARE_COLUMN = 5;

    StatsPage(QWidget* parent, MainWindow* main_window);
    ~StatsPage() override;

    void refresh() override;

    // "查询": checks both dates, then shows the new range. False (reasons beside the fields) when refused.
    bool _on_query();
    // The two exports; they report in message boxes.
    void _on_export_report();
    void _on_export_table();

    // The range shown ("YYYY-MM-DD").
    const std::string& range_from() const { return from_; }
    const std::string& range_to() const { return to_; }
    // The figures shown, none before the first successful reading.
    const std::optional<StatsFigures>& figures() const { return figures_; }
    // The table's texts in display order (as sorted by the user).
    std::vector<QStringList> table_rows() const;

    QString export_folder() const;
    static constexpr const char* EXPORT_FOLDER_KEY = "stats_page/export_folder";

    std::unique_ptr<ChartHelper> type_chart;
    std::unique_ptr<ChartHelper> location_chart;
    std::unique_ptr<ChartHelper> top_chart;
    std::unique_ptr<ChartHelper> daily_chart;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLineEdit* from_entry = nullptr;
    QLineEdit* to_entry = nullptr;
    QLabel* from_error = nullptr;
    QLabel* to_error = nullptr;
    QPushButton* query_button = nullptr;
    QPushButton* report_button = nullptr;
    QPushButton* table_button = nullptr;
    QLabel* summary_label = nullptr;
    QTreeWidget* tree = nullptr;

    void read_figures();
    void show_summary();
    void show_table();
    void show_pie(ChartHelper& chart, const std::vector<std::pair<std::string, double>>& totals);
    void show_top();
    void show_daily();
    // The save dialog of an export; an empty text when cancelled.
    QString ask_export_path(const QString& title, const QString& name);

    std::string from_;
    std::string to_;
    std::optional<StatsFigures> figures_;
    std::string failure_;  // why the last reading gave nothing
    QString last_export_folder_;
};

}  // namespace ergovant
