// The figures calls of the cost and alarm pages, the plan update, and the alarm workflow with its
// journal rows.

#include <gtest/gtest.h>

#include "core/alarm_engine.h"
#include "core/cost_calculator.h"
#include "core/operation_journal.h"
#include "export/report_records.h"
#include "readings_fixture.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::add_device;
using ergovant::testing::add_reading;
using ergovant::testing::at;
using ergovant::testing::TempDir;

namespace {

// The clock sits at 10:00 on 2026-03-15 and one device of type 服务器 is added. No plan is stored, so
// the built-in default prices every reading.
class CostFiguresTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-15 10:00:00"));
    CostCalculator calc{db, clock};
    std::int64_t server = add_device(*db, "服务器", "SRV-1");
};

}  // namespace

// A 120 kW reading counts as 1 kWh. Today is 1 kWh of peak at 1.2. The month adds 2 kWh of valley
// at 0.4, for 2.0, and last month's flat 0.8 gives (2.0 - 0.8) / 0.8 = 150%. history[28] is 03-14
// and months[10] is February, so both show 0.8.
TEST_F(CostFiguresTest, OneSnapshotAgreesWithTheSingleOperations) {
    add_reading(*db, server, "2026-03-15 09:15:00", 120.0);  // peak: 1 kWh
    add_reading(*db, server, "2026-03-14 02:00:00", 240.0);  // valley: 2 kWh
    add_reading(*db, server, "2026-02-10 12:30:00", 120.0);  // flat, last month
    const auto f = calc.page_figures();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->today, "2026-03-15");
    EXPECT_EQ(f->today_cost.total_cost, 1.2);
    EXPECT_EQ(f->day, f->today);
    EXPECT_EQ(f->hourly.size(), 24u);
    EXPECT_EQ(f->hourly[9].cost, 1.2);
    ASSERT_EQ(f->history.size(), 30u);
    EXPECT_EQ(f->history.back().date, "2026-03-15");
    EXPECT_EQ(f->history[28].valley_cost, 0.8);
    EXPECT_EQ(f->month.total_cost, calc.calculate_monthly_cost(2026, 3).total_cost);
    EXPECT_EQ(f->month.total_cost, 2.0);
    EXPECT_EQ(f->comparison.prev_month.total_cost, 0.8);
    EXPECT_EQ(f->comparison.mom_percent, 150.0);
    // Twelve months up to this one by default, oldest first.
    ASSERT_EQ(f->months.size(), 12u);
    EXPECT_EQ(f->months.front().first, "2025-04");
    EXPECT_EQ(f->months.back().first, "2026-03");
    EXPECT_EQ(f->months[10].second.total_cost, 0.8);
    EXPECT_EQ(f->default_plan.price_name, "系统默认");
    EXPECT_TRUE(f->plans.empty());
}

// Every field set in the request replaces its default. The 12:30 reading on 2026-02-10 falls in a
// flat hour, so the day and the month both cost 0.8. A date that does not exist throws rather than
// returning empty figures.
TEST_F(CostFiguresTest, RequestChoosesDayMonthMonthsAndHistory) {
    add_reading(*db, server, "2026-02-10 12:30:00", 120.0);
    CostPageRequest request;
    request.day = "2026-02-10";
    request.month = std::pair{2026, 2};
    request.months = {{2026, 1}, {2026, 2}};
    request.history_days = 7;
    const auto f = calc.page_figures(request);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->day_cost.total_cost, 0.8);
    EXPECT_EQ(f->hourly[12].period, "flat");
    EXPECT_EQ(f->month.days, 28);
    EXPECT_EQ(f->month.flat_cost, 0.8);
    ASSERT_EQ(f->months.size(), 2u);
    EXPECT_EQ(f->history.size(), 7u);
    request.day = "2026-02-30";
    EXPECT_THROW(calc.page_figures(request), std::invalid_argument);
}

// The plan was saved as the default, and the update keeps it default while replacing its name,
// prices and hours. An unknown id or 0 returns false.
TEST_F(CostFiguresTest, UpdateKeepsTheDefaultFlagAndRefusesAnUnknownPlan) {
    const auto id = calc.save_price_plan("夏季", 1.0, 0.3, 0.6, "9-12", "0-6", true);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(calc.update_price_plan(id, "夏季峰谷", 1.5, 0.2, 0.7, "8-11", "23-7"));
    const PricePlan plan = calc.get_default_price();
    EXPECT_EQ(plan.id, id);
    EXPECT_EQ(plan.price_name, "夏季峰谷");
    EXPECT_EQ(plan.peak_price, 1.5);
    EXPECT_EQ(plan.peak_hours, "8-11");
    EXPECT_EQ(plan.valley_hours, "23-7");
    EXPECT_FALSE(calc.update_price_plan(id + 1, "x", 1, 1, 1, "1", "2"));
    EXPECT_FALSE(calc.update_price_plan(0, "x", 1, 1, 1, "1", "2"));
}

namespace {

// Each test gets its own database, a clock at noon, and a journal that signs every row with its
// own operator name.
class AlarmWorkflowTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-09-05 12:00:00"));
    AlarmEngine engine{db, clock};
    OperationJournal journal{db, clock, std::string("operator-a")};
    std::int64_t dev = add_device(*db, "服务器", "SRV-1");

    // Saves an alarm of the given level, on the fixture device unless another device is named.
    std::int64_t alarm(const std::string& level = "严重", std::optional<std::int64_t> device = std::nullopt) {
        return engine.save_alarm("能耗突增", level, device ? device : std::optional(dev), "突增");
    }
    std::string status(std::int64_t id) {
        return sql_query_one(*db, "SELECT status FROM alarm_records WHERE id = ?", {id})
            ->get_text("status")
            .value();
    }
    // Rows come back in id order, which is the order they were written.
    Rows journal_rows() {
        return sql_query(
            *db,
            "SELECT operation_type, operation_content, operator, created_at FROM operation_logs ORDER BY id");
    }
};

}  // namespace

// Handlers with spaces and notes with punctuation read back unchanged. Texts of other actions, or
// texts whose id is not a number, read as nothing.
TEST_F(AlarmWorkflowTest, JournalTextReadsBack) {
    const struct {
        std::string handler;
        std::string note;
    } cases[] = {{"张三", ""}, {"li si", "已更换风扇；观察中"}, {"王五", "备注：含标记"}};
    for (const auto& c : cases) {
        const auto line =
            AlarmEngine::parse_journal_text(AlarmEngine::journal_text(42, "PUE超标", c.handler, c.note));
        ASSERT_TRUE(line) << c.handler;
        EXPECT_EQ(line->alarm_id, 42);
        EXPECT_EQ(line->handler, c.handler);
        EXPECT_EQ(line->note, c.note);
    }
    EXPECT_FALSE(AlarmEngine::parse_journal_text("新增电价方案“夏季”"));
    EXPECT_FALSE(AlarmEngine::parse_journal_text("告警 ID=（x）"));
}

// 999 names no alarm, so two alarms change and two journal rows are written; resolving a writes
// the third, stamped 600 seconds after noon. The operator column holds the journal's name, not the
// handler's. Afterwards only b is open, at level 紧急, so urgent is 1 and serious is 0, and the
// figures keep each alarm's latest handling.
TEST_F(AlarmWorkflowTest, InHandThenResolvedLeavesJournalRowsAndTheLatestHandling) {
    const auto a = alarm();
    const auto b = alarm("紧急");
    EXPECT_EQ(engine.take_in_hand({a, b, 999}, "张三", "现场检查", journal), 2);
    EXPECT_EQ(status(a), "处理中");
    EXPECT_EQ(status(b), "处理中");
    // Taking in hand is not resolving: the unresolved list leaves both out, the open count keeps them.
    EXPECT_TRUE(engine.get_unresolved_alarms().empty());
    EXPECT_EQ(engine.open_counts().total, 2);

    clock->advance_seconds(600);
    EXPECT_EQ(engine.resolve_alarms({a}, "李四", "", journal), 1);
    EXPECT_EQ(status(a), "已处理");

    const Rows rows = journal_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].get_text("operation_type"), "告警处理中");
    EXPECT_EQ(rows[0].get_text("operator"), "operator-a");
    EXPECT_EQ(rows[2].get_text("operation_type"), "告警已处理");
    EXPECT_EQ(rows[2].get_text("created_at"), "2026-09-05 12:10:00");

    const auto f = engine.page_figures();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->handling.at(a).handler, "李四");
    EXPECT_EQ(f->handling.at(a).action, "已处理");
    EXPECT_EQ(f->handling.at(a).handled_at, "2026-09-05 12:10:00");
    EXPECT_EQ(f->handling.at(b).handler, "张三");
    EXPECT_EQ(f->handling.at(b).note, "现场检查");
    EXPECT_EQ(f->open.urgent, 1);
    EXPECT_EQ(f->open.serious, 0);
    EXPECT_EQ(f->open.total, 1);

    // A resolved alarm is not taken in hand again.
    EXPECT_EQ(engine.take_in_hand({a}, "张三", "", journal), 0);
    EXPECT_EQ(status(a), "已处理");
    EXPECT_EQ(journal_rows().size(), 3u);
}

// a + 1 is not an alarm, so exactly one alarm goes and one journal row is written.
TEST_F(AlarmWorkflowTest, DeleteJournalsEachRemovedAlarm) {
    const auto a = alarm();
    EXPECT_EQ(engine.delete_alarms({a, a + 1}, "operator-a", journal), 1);
    EXPECT_EQ(db->get_table_count("alarm_records"), 0);
    const Rows rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get_text("operation_type"), "告警删除");
}

// Without the journal table the row cannot be written, so the resolve counts nothing and the
// status keeps its first value.
TEST_F(AlarmWorkflowTest, AFailingJournalLeavesTheAlarmUntouched) {
    const auto a = alarm();
    sql_execute(*db, "DROP TABLE operation_logs");
    EXPECT_EQ(engine.resolve_alarms({a}, "张三", "", journal), 0);
    EXPECT_EQ(status(a), "未处理");
}

// Only a is taken in hand. b's record therefore has an empty handler, while a's carries the clock
// time of that step.
TEST_F(AlarmWorkflowTest, ReportRecordsCarryTheHandlerAndHandlingTime) {
    const auto a = alarm();
    const auto b = alarm();
    engine.take_in_hand({a}, "张三", "", journal);
    const auto f = engine.page_figures();
    ASSERT_TRUE(f);
    const auto records = alarm_report_records(f->alarms, f->devices, f->handling);
    ASSERT_EQ(records.size(), 2u);
    // Newest first: b (larger id) then a.
    EXPECT_EQ(records[0].at("handler"), Value(std::string()));
    EXPECT_EQ(records[1].at("handler"), Value(std::string("张三")));
    EXPECT_EQ(records[1].at("handle_time"), Value(std::string("2026-09-05 12:00:00")));
    EXPECT_EQ(records[1].at("device_name"), Value(std::string("SRV-1")));
    (void)b;
}
