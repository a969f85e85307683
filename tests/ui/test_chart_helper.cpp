/*
 * Tests the chart drawing functions on a single ChartHelper held in a frame. The functions covered
 * draw lines from text or numeric x values, time lines, areas, bars, pies and gauges, plus
 * placeholders. Drawing adds to what the chart already holds, so tests call clear first unless
 * they mean to build on an earlier drawing. Results are read back through the Qt Charts objects:
 * series, axes, legend markers, slices, overlay texts and category labels.
 */
#include <QAreaSeries>
#include <QBarSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QFrame>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QValueAxis>
#include <stdexcept>

#include "ui/chart_helper.h"
#include "ui_test_support.h"

using namespace ergovant;

namespace {

// A fixture whose chart is built inside a frame with the size {6, 3}, which later gives a size
// hint of 600 × 300.
class ChartHelperTest : public ::testing::Test {
protected:
    QFrame frame;
    ChartHelper chart{&frame, "标题", {6, 3}};
    QChart* axes() { return chart.get_axes(); }

    // Only line series, in the order the chart holds them. A line broken by gaps shows up as
    // several entries.
    std::vector<QLineSeries*> lines() {
        std::vector<QLineSeries*> out;
        for (QAbstractSeries* s : axes()->series())
            if (auto* line = qobject_cast<QLineSeries*>(s)) out.push_back(line);
        return out;
    }
    // True only when the plot background is visible and at least one axis exists, each with its
    // line and grid visible. A chart without axes counts as not framed.
    bool plot_frame_shown() {
        if (!axes()->isPlotAreaBackgroundVisible()) return false;
        for (QAbstractAxis* axis : axes()->axes())
            if (!axis->isVisible() || !axis->isGridLineVisible()) return false;
        return !axes()->axes().isEmpty();
    }
};

std::vector<double> xs_of(QLineSeries* s) {
    std::vector<double> xs;
    for (const QPointF& p : s->points()) xs.push_back(p.x());
    return xs;
}

}  // namespace

// The marker is set to "", so points are drawn without dots.
TEST_F(ChartHelperTest, TextValuesBecomeCategoriesInOrderOfFirstAppearance) {
    chart.clear();
    draw_line_chart(axes(), std::vector<QString>{"10:01", "10:00", "10:01", "10:02"},
                    std::vector<double>{1, 2, 3, 4}, LineChartOptions().with_title("功率").with_marker(""));
    EXPECT_EQ(chart_categories(axes()), QStringList({"10:01", "10:00", "10:02"}));
    ASSERT_EQ(lines().size(), 1u);
    // Equal texts share one position: a vertical stroke joins their points.
    EXPECT_EQ(xs_of(lines()[0]), (std::vector<double>{0, 1, 0, 2}));
    auto* x_axis = qobject_cast<QCategoryAxis*>(axes()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(x_axis, nullptr);
    EXPECT_EQ(x_axis->categoriesLabels(), QStringList({"10:01", "10:00", "10:02"}));
    EXPECT_EQ(axes()->title(), "功率");
    EXPECT_FALSE(lines()[0]->pointsVisible());

    // A second drawing on the same chart keeps the known positions and adds new texts after them.
    draw_line_chart(axes(), std::vector<QString>{"10:02", "10:03"}, std::vector<double>{5, 6});
    EXPECT_EQ(chart_categories(axes()), QStringList({"10:01", "10:00", "10:02", "10:03"}));
    EXPECT_EQ(xs_of(lines()[1]), (std::vector<double>{2, 3}));

    // clear removes the categories, the series and the title.
    chart.clear();
    EXPECT_TRUE(chart_categories(axes()).isEmpty());
    EXPECT_TRUE(axes()->series().isEmpty());
    EXPECT_EQ(axes()->title(), "");
}

// The missing second value splits the line into [1] and [3, 4]. The two pieces share one pen.
TEST_F(ChartHelperTest, MissingValuesBreakALineAndDropAnAreaToZero) {
    chart.clear();
    draw_line_chart(axes(), std::vector<double>{0, 1, 2, 3}, YData({1.0, std::nullopt, 3.0, 4.0}),
                    LineChartOptions().with_label("总功率"));
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0]->count(), 1);
    EXPECT_EQ(lines()[1]->count(), 2);
    EXPECT_EQ(lines()[0]->pen(), lines()[1]->pen());
    // One legend entry for the one line (markers take their visibility once the chart is laid out).
    frame.show();
    QApplication::processEvents();
    int visible_markers = 0;
    for (QLegendMarker* marker : axes()->legend()->markers())
        if (marker->isVisible()) ++visible_markers;
    EXPECT_EQ(visible_markers, 1);
    EXPECT_TRUE(axes()->legend()->isVisible());

    chart.clear();
    // In an area, a missing value becomes zero at its position, here (1, 0), and the value axis
    // starts at zero.
    draw_area_chart(axes(), std::vector<QString>{"03-01", "03-02", "03-03"}, YData({2.0, std::nullopt, 4.0}));
    QAreaSeries* area = nullptr;
    for (QAbstractSeries* s : axes()->series())
        if (auto* a = qobject_cast<QAreaSeries*>(s)) area = a;
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->upperSeries()->points(), (QList<QPointF>{{0, 2}, {1, 0}, {2, 4}}));
    auto* y_axis = qobject_cast<QValueAxis*>(axes()->axes(Qt::Vertical).value(0));
    ASSERT_NE(y_axis, nullptr);
    EXPECT_EQ(y_axis->min(), 0.0);
}

TEST_F(ChartHelperTest, ATimeLineBreaksWhereNoPointCameAndLabelsRoundClockTimes) {
    // The window runs from 09:00:25 to 10:00:25. Points 30 s apart join into one line, while the
    // gaps of 1200 s (09:31 to 09:51) and 480 s (09:51 to 09:59) start new lines.
    const std::int64_t ten = DateTime{2026, 3, 15, 10, 0, 0}.to_epoch_seconds();
    // Three cycles 30 s apart, a pause of 20 minutes, one cycle alone, then two more.
    const std::vector<std::int64_t> at = {ten - 1800, ten - 1770, ten - 1740, ten - 540, ten - 60, ten - 30};
    draw_time_line_chart(axes(), at, {1, 2, 3, 4, 5, 6}, ten - 3600 + 25, ten + 25, 75);
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0]->count(), 3);
    EXPECT_EQ(lines()[1]->count(), 1);
    EXPECT_TRUE(lines()[1]->pointsVisible()) << "a point alone shows as a dot";
    EXPECT_EQ(lines()[2]->count(), 2);
    // x is in minutes from the window start. 09:30:30 lies 1805 s after 09:00:25, which is 30.083
    // minutes.
    EXPECT_DOUBLE_EQ(xs_of(lines()[0])[1], (3600 - 25 - 1770) / 60.0);
    // Labels fall on whole ten-minute times inside the window. 09:00 lies before its start, so it
    // is not labelled.
    EXPECT_EQ(chart_categories(axes()), QStringList({"09:10", "09:20", "09:30", "09:40", "09:50", "10:00"}));
    auto* x_axis = axes()->axes(Qt::Horizontal).value(0);
    auto* category = qobject_cast<QCategoryAxis*>(x_axis);
    ASSERT_NE(category, nullptr);
    // The axis ends at 60: the 3600 s window expressed in minutes.
    EXPECT_DOUBLE_EQ(category->max(), 60.0);
}

// Every bar value is written with one decimal, including zero.
TEST_F(ChartHelperTest, BarsCarryTheirValueInShortestForm) {
    chart.clear();
    draw_bar_chart(axes(), {"机房A", "机房B", "机房A"}, {12.5, 0.0, 7.0},
                   BarChartOptions().with_title("区域"));
    EXPECT_EQ(overlay_texts(axes()), QStringList({"12.5", "0.0", "7.0"}));
    auto* x_axis = qobject_cast<QCategoryAxis*>(axes()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(x_axis, nullptr);
    // Equal labels stay separate ticks.
    EXPECT_EQ(x_axis->categoriesLabels().size(), 3);
    auto* y_axis = qobject_cast<QValueAxis*>(axes()->axes(Qt::Vertical).value(0));
    ASSERT_NE(y_axis, nullptr);
    // The value axis leaves room above the highest bar: at least 12.5 × 1.15 = 14.375.
    EXPECT_GE(y_axis->max(), 12.5 * 1.15);
    EXPECT_TRUE(plot_frame_shown());
}

// A placeholder hides the plot background and every axis until clear restores them.
TEST_F(ChartHelperTest, PlaceholderHidesThePlotUntilTheNextClear) {
    chart.clear();
    EXPECT_TRUE(plot_frame_shown());  // the empty chart is styled and gridded
    draw_placeholder(axes(), "暂无数据", 12);
    EXPECT_EQ(chart.placeholder_text(), "暂无数据");
    EXPECT_FALSE(axes()->isPlotAreaBackgroundVisible());
    for (QAbstractAxis* axis : axes()->axes()) EXPECT_FALSE(axis->isVisible());

    chart.clear();
    EXPECT_EQ(chart.placeholder_text(), "");
    // Empty data still draws a framed, gridded chart with no value texts.
    draw_line_chart(axes(), std::vector<double>{}, std::vector<double>{});
    EXPECT_TRUE(plot_frame_shown());
    EXPECT_TRUE(overlay_texts(axes()).isEmpty());
}

// Two pie series: the first carries the names, the colours and the legend, and the second carries
// the percentage labels. A start angle of 360 and an end angle of 0 run the slices
// counter-clockwise from the top.
TEST_F(ChartHelperTest, PieStartsAtTopCounterClockwiseWithTheGivenColours) {
    chart.clear();
    const std::vector<QString> colours = {"#111111", "#222222", "#333333", "#444444", "#555555"};
    draw_pie_chart(axes(), {"IT设备", "空调能耗", "UPS损耗", "其他"}, {50, 25, 12.5, 12.5},
                   PieChartOptions().with_colors(colours));
    const auto series = axes()->series();
    ASSERT_EQ(series.size(), 2);
    auto* names = qobject_cast<QPieSeries*>(series[0]);
    auto* shares = qobject_cast<QPieSeries*>(series[1]);
    ASSERT_TRUE(names && shares);
    EXPECT_EQ(names->pieStartAngle(), 360);
    EXPECT_EQ(names->pieEndAngle(), 0);
    ASSERT_EQ(names->count(), 4);
    QStringList labels, percents;
    for (int i = 0; i < 4; ++i) {
        // Five colours are given for four slices; the slices take the first four in order.
        EXPECT_EQ(names->slices()[i]->brush().color(), QColor(colours[static_cast<std::size_t>(i)]));
        labels << names->slices()[i]->label();
        percents << shares->slices()[i]->label();
    }
    EXPECT_EQ(labels, QStringList({"IT设备", "空调能耗", "UPS损耗", "其他"}));
    EXPECT_EQ(percents, QStringList({"50.0%", "25.0%", "12.5%", "12.5%"}));
    EXPECT_EQ(axes()->legend()->alignment(), Qt::AlignRight);
    // A negative slice value is refused with std::invalid_argument.
    EXPECT_THROW(draw_pie_chart(axes(), {"a"}, {-1.0}), std::invalid_argument);

    // Percentages ride a ring over the outer half (labels at three quarters of the radius); a slim
    // wedge writes its name and share outside, its neighbours at other distances.
    chart.clear();
    draw_pie_chart(axes(), {"IT设备", "空调能耗", "配电损耗", "其他"}, {60, 38, 1.5, 0.5});
    names = qobject_cast<QPieSeries*>(axes()->series()[0]);
    shares = qobject_cast<QPieSeries*>(axes()->series()[1]);
    // The share series is a ring whose hole is half its size, so its labels sit over the outer
    // half of the pie.
    EXPECT_DOUBLE_EQ(shares->holeSize(), shares->pieSize() / 2);
    EXPECT_EQ(shares->slices()[1]->labelPosition(), QPieSlice::LabelInsideHorizontal);
    EXPECT_TRUE(names->slices()[1]->isLabelVisible());
    // The slices of 1.5 % and 0.5 % hide their name labels and write "name share" outside the pie.
    // Their neighbouring labels get different arm lengths.
    for (int i : {2, 3}) {
        EXPECT_FALSE(names->slices()[i]->isLabelVisible());
        EXPECT_EQ(shares->slices()[i]->labelPosition(), QPieSlice::LabelOutside);
    }
    EXPECT_EQ(shares->slices()[2]->label(), "配电损耗 1.5%");
    EXPECT_EQ(names->slices()[2]->label(), "配电损耗") << "the legend keeps the bare name";
    EXPECT_NE(shares->slices()[2]->labelArmLengthFactor(), shares->slices()[3]->labelArmLengthFactor());
}

TEST_F(ChartHelperTest, GaugeWritesTheValueAndMaximumAndRejectsABadMaximum) {
    chart.clear();
    // The value is written with one decimal even above the maximum; the maximum is written as "/
    // 100".
    draw_gauge_chart(axes(), 120, 100, GaugeChartOptions().with_title("负载"));
    EXPECT_EQ(overlay_texts(axes()), QStringList({"120.0", "/ 100"}));
    // A maximum of zero is refused, and so are x and y lists of different lengths.
    EXPECT_THROW(draw_gauge_chart(axes(), 1, 0), std::invalid_argument);
    EXPECT_THROW(draw_line_chart(axes(), std::vector<double>{1, 2}, std::vector<double>{1}),
                 std::invalid_argument);
}

TEST_F(ChartHelperTest, PaintsDarkAtTheRequestedSize) {
    // {6, 3} becomes a size hint of 600 × 300, which is 100 pixels per unit.
    EXPECT_EQ(chart.get_canvas()->sizeHint(), QSize(600, 300));
    frame.resize(600, 300);
    chart.clear();
    draw_bar_chart(axes(), {"机房A"}, {3.0});
    // A pixel near the corner, away from the plot, shows the dark figure background.
    const QImage image = chart.get_canvas()->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(chart_style::DARK_FIGURE_BG));
}
