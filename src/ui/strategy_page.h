#pragma once
// The strategy page: three summary figures, the three energy-saving strategies of the strategy
// engine as cards (present recommendation, a status line and a button "立即执行") and the estimated
// daily saving of the last seven days. The strategies are advisory: the buttons only show the
// recommendation in a message box (server sleep after a confirmation); the page changes no setting,
// sends nothing to any device and writes nothing.
//
// Main thread only. The engine and the collector are read from the window afresh at each use (a null
// one counts as absent). Every figure comes from one call, StrategyEngine::page_figures, with the
// collector's load ratio when it can tell one; the page only formats it. refresh() guards each of
// its steps by itself, writes one "[StrategyPage] ..." line on standard output for a card or the chart
// that fails and never throws; a failing button action ends in an error box "执行失败".

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/strategy_engine.h"
#include "ui/chart_helper.h"
#include "ui/page.h"
#include "ui/status_dot.h"

class QFrame;
class QLabel;
class QPushButton;

namespace ergovant {

class EnergyCollector;

// Attribute name of a parameter -> its value label.
using ParameterLabels = std::map<std::string, QLabel*>;

// One strategy card and the widgets a refresh updates.
struct StrategyCard {
    QFrame* frame = nullptr;
    ParameterLabels labels;
    QPushButton* execute_btn = nullptr;
    StatusDot* status_dot = nullptr;
    QLabel* status_label = nullptr;
};

class StrategyPage final : public Page {
public:
    StrategyPage(QWidget* parent, MainWindow* main_window);
    ~StrategyPage() override;

    void refresh() override;

    // Sets a card's status line: the dot in status_color and "状态：" + status_text in that colour.
    // Any failure inside is ignored.
    void _update_card_status(StrategyCard& card, const QString& status_text, std::string_view status_color);

    void _execute_ac_strategy();
    void _execute_sleep_strategy();
    void _execute_valley_strategy();

    StrategyCard ac_card;
    StrategyCard sleep_card;
    StrategyCard valley_card;
    // The cards' parameter labels and buttons under their own names.
    ParameterLabels& _ac_labels = ac_card.labels;
    ParameterLabels& _sleep_labels = sleep_card.labels;
    ParameterLabels& _valley_labels = valley_card.labels;
    QPushButton*& _ac_execute_btn = ac_card.execute_btn;
    QPushButton*& _sleep_execute_btn = sleep_card.execute_btn;
    QPushButton*& _valley_execute_btn = valley_card.execute_btn;

    std::unique_ptr<ChartHelper> history_chart;

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLabel* enabled_count_label = nullptr;
    QLabel* today_saving_label = nullptr;
    QLabel* total_saving_label = nullptr;

    QLabel* _create_summary_card(QWidget* parent, const QString& title, std::string_view accent);
    StrategyCard _create_strategy_card(QWidget* parent, const QString& title, const QString& description,
                                       std::string_view card_color,
                                       const std::vector<std::pair<QString, std::string>>& parameters);

    // Each step formats the page's figures; a null figures pointer means the step's module is absent
    // (the card then shows "后台未就绪").
    void _refresh_summary(bool has_engine, const std::optional<StrategyFigures>& figures);
    void _refresh_ac_strategy(const StrategyFigures* figures);
    void _refresh_sleep_strategy(const StrategyFigures* figures);
    void _refresh_valley_strategy(const StrategyFigures* figures);
    void _refresh_history_chart(const StrategyFigures* figures);

    // The collector's server load ratio; none without a collector or when it cannot tell, and the
    // engine then evaluates at its DEFAULT_LOAD_RATIO, as `ergovant report strategies` does.
    static std::optional<double> load_ratio_of(const std::shared_ptr<EnergyCollector>& collector);
    // The figures for a button (the engine must be there); throws when the database failed.
    StrategyFigures figures_now() const;
};

}  // namespace ergovant
