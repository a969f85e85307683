// Every user action is one core command: it checks its input, writes, and journals in one unit. The
// table below runs each action three ways: accepted (its change and exactly one journal row land),
// refused (neither lands), and accepted while the journal refuses its row (neither lands: the change
// and its row are one unit).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/device_manager.h"
#include "core/operation_journal.h"
#include "meter/register_map.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Every test case builds a fresh Fixture, so each action starts from the same seeded rows and no
// case sees another's writes. The journal and all managers share one database and one fixed clock.
struct Fixture {
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 11, 20, 10, 0, 0});
    OperationJournal journal{db, clock, "值班员"};
    DeviceManager devices{db, clock};
    CostCalculator cost{db, clock};
    CarbonManager carbon{db, clock};
    AlarmEngine alarms{db, clock};
    // The device commands take the list of register maps, and only the built-in map is offered;
    // other_device's meter names that same map.
    std::vector<RegisterMap> maps{builtin_register_map()};
    // These ids are filled by the constructor. The refused cases add 100 to each one to aim at a
    // row the fixture never created.
    std::int64_t device_id = 0;
    std::int64_t plan_id = 0;
    std::int64_t alarm_id = 0;

    // The device comes first because the seeded alarm is tied to its id. Setup also passes the
    // journal, so tests compare row counts with a count read after construction, not with zero.
    Fixture() {
        DeviceForm form;
        form.name = "SRV-A01";
        form.device_type = "服务器";
        form.location = "机房A";
        form.rated_power = "3.5";
        device_id = devices.add_device(form, maps, journal).id;
        // Prices and hours go in as text, as typed on a form, so the command itself must parse and
        // check them.
        PricePlanForm plan{"工业分时", "1.2", "0.4", "0.8", "9-12", "23-7", false};
        plan_id = cost.save_price_plan(std::nullopt, plan, journal).id;
        alarm_id = alarms.save_alarm("能耗突增", "严重", device_id, "测试告警");
    }

    // A count that does not read as an integer becomes -1, which no real count equals, so a bad
    // read fails the comparison.
    std::int64_t journal_rows() {
        return value_as_int(sql_query_one(*db, "SELECT COUNT(*) FROM operation_logs")->values()[0])
            .value_or(-1);
    }
    // Everything a command may change, as one text: a change shows as a different text.
    std::string state() {
        // Values are joined with "|" so that neighbouring values cannot run together. Rows are
        // read in key order, so the same data always gives the same text. operation_logs is left
        // out here and checked by its row count instead.
        std::string text;
        for (const char* sql :
             {"SELECT * FROM devices ORDER BY id", "SELECT * FROM device_meters ORDER BY device_id",
              "SELECT * FROM electricity_price ORDER BY id", "SELECT * FROM system_config ORDER BY id",
              "SELECT * FROM carbon_records ORDER BY id", "SELECT * FROM alarm_records ORDER BY id"})
            for (const Row& row : sql_query(*db, sql))
                for (const Value& v : row.values()) text += value_repr(v) + "|";
        return text;
    }
};

// Each function runs one action on the fixture it is given and returns whether the command
// reported success.
struct ActionCase {
    const char* name;
    std::function<bool(Fixture&)> accepted;
    std::function<bool(Fixture&)> refused;  // none: the action takes no input to refuse
};

// This device differs from the seeded one in every field shown and adds a meter, so an edit with
// it is a real change.
DeviceForm other_device() {
    DeviceForm form;
    form.name = "AC-B01";
    form.device_type = "精密空调";
    form.location = "机房B";
    form.rated_power = "20";
    form.meter = DeviceMeterForm{"127.0.0.1", "1502", "3", std::string(kBuiltinMapName), 2000};
    return form;
}

const std::vector<ActionCase>& cases() {
    static const std::vector<ActionCase> table = {
        {"add device",
         [](Fixture& f) { return f.devices.add_device(other_device(), f.maps, f.journal).done; },
         [](Fixture& f) {
             DeviceForm form = other_device();
             form.name = "SRV-A01";  // taken
             return f.devices.add_device(form, f.maps, f.journal).done;
         }},
        {"edit device",
         [](Fixture& f) {
             return f.devices.update_device(f.device_id, other_device(), f.maps, f.journal).done;
         },
         [](Fixture& f) {
             DeviceForm form = other_device();
             // The rest of the form is the accepted case's form, so the refusal rests on the
             // device type alone.
             form.device_type = "咖啡机";
             return f.devices.update_device(f.device_id, form, f.maps, f.journal).done;
         }},
        {"delete device", [](Fixture& f) { return f.devices.delete_device(f.device_id, f.journal).done; },
         [](Fixture& f) { return f.devices.delete_device(f.device_id + 100, f.journal).done; }},
        {"add tariff plan",
         [](Fixture& f) {
             return f.cost
                 .save_price_plan(std::nullopt, {"夏季", "1.5", "0.3", "0.9", "10-15", "0-6", true},
                                  f.journal)
                 .done;
         },
         [](Fixture& f) {
             // Peak 9-12 and valley 10-14 share hours 10 and 11, so the plan is refused for
             // overlap.
             return f.cost
                 .save_price_plan(std::nullopt, {"重叠", "1.5", "0.3", "0.9", "9-12", "10-14", false},
                                  f.journal)
                 .done;
         }},
        {"edit tariff plan",
         [](Fixture& f) {
             // Only the peak price moves, from 1.2 to 1.3, which is enough to change the state
             // text.
             return f.cost
                 .save_price_plan(f.plan_id, {"工业分时", "1.3", "0.4", "0.8", "9-12", "23-7", false},
                                  f.journal)
                 .done;
         },
         [](Fixture& f) {
             return f.cost
                 .save_price_plan(f.plan_id, {"", "1.3", "0.4", "0.8", "9-12", "23-7", false}, f.journal)
                 .done;
         }},
        {"delete tariff plan", [](Fixture& f) { return f.cost.delete_price_plan(f.plan_id, f.journal).done; },
         [](Fixture& f) { return f.cost.delete_price_plan(f.plan_id + 100, f.journal).done; }},
        {"set default tariff plan",
         [](Fixture& f) { return f.cost.set_default_price(f.plan_id, f.journal).done; },
         [](Fixture& f) { return f.cost.set_default_price(f.plan_id + 100, f.journal).done; }},
        {"carbon factor", [](Fixture& f) { return f.carbon.set_carbon_factor(0.6, f.journal).done; },
         [](Fixture& f) { return f.carbon.set_carbon_factor(-1.0, f.journal).done; }},
        {"annual target",
         [](Fixture& f) { return f.carbon.set_annual_reduction_target(40000.0, f.journal).done; },
         [](Fixture& f) { return f.carbon.set_annual_reduction_target(0.0, f.journal).done; }},
        {"green electricity",
         [](Fixture& f) { return f.carbon.add_green_electricity("2026-11-20", 120.0, f.journal).done; },
         [](Fixture& f) { return f.carbon.add_green_electricity("2026-11-20", -5.0, f.journal).done; }},
        {"take alarm in hand",
         [](Fixture& f) { return f.alarms.take_in_hand({f.alarm_id}, "张三", "检查中", f.journal) == 1; },
         [](Fixture& f) { return f.alarms.take_in_hand({f.alarm_id + 100}, "张三", "", f.journal) == 1; }},
        {"resolve alarm",
         [](Fixture& f) { return f.alarms.resolve_alarms({f.alarm_id}, "张三", "", f.journal) == 1; },
         [](Fixture& f) { return f.alarms.resolve_alarms({f.alarm_id + 100}, "张三", "", f.journal) == 1; }},
        {"delete alarm",
         [](Fixture& f) { return f.alarms.delete_alarms({f.alarm_id}, "张三", f.journal) == 1; },
         [](Fixture& f) { return f.alarms.delete_alarms({f.alarm_id + 100}, "张三", f.journal) == 1; }},
        {"patrol", [](Fixture& f) { return f.alarms.patrol(f.journal).result.done; }, nullptr},
    };
    // The table is built once and shared by every test. No entry captures anything; each acts only
    // on the fixture passed to it.
    return table;
}

}  // namespace

// Each action gets a fresh fixture, and the state is read before the action so that any write
// shows as a difference.
TEST(UserActions, EachAcceptedActionWritesItsChangeAndOneJournalRow) {
    for (const ActionCase& c : cases()) {
        Fixture f;
        const auto rows = f.journal_rows();
        const std::string before = f.state();
        EXPECT_TRUE(c.accepted(f)) << c.name;
        EXPECT_EQ(f.journal_rows(), rows + 1) << c.name;
        // The patrol of a quiet centre changes nothing but the journal.
        if (std::string(c.name) != "patrol") EXPECT_NE(f.state(), before) << c.name;
    }
}

TEST(UserActions, ARefusedActionWritesNothing) {
    for (const ActionCase& c : cases()) {
        // Actions with no input to refuse, such as patrol, have no refused case and are skipped.
        if (!c.refused) continue;
        Fixture f;
        const auto rows = f.journal_rows();
        const std::string before = f.state();
        EXPECT_FALSE(c.refused(f)) << c.name;
        EXPECT_EQ(f.journal_rows(), rows) << c.name;
        EXPECT_EQ(f.state(), before) << c.name;
    }
}

// The trigger aborts every insert into operation_logs. Each accepted action must then report
// failure, and its own write must be rolled back along with the lost row.
TEST(UserActions, AChangeWhoseJournalRowFailsDoesNotLand) {
    for (const ActionCase& c : cases()) {
        Fixture f;
        ASSERT_TRUE(sql_execute_ddl(*f.db,
                                    "CREATE TRIGGER refuse_journal BEFORE INSERT ON operation_logs "
                                    "BEGIN SELECT RAISE(ABORT, 'journal refused'); END"));
        const std::string before = f.state();
        EXPECT_FALSE(c.accepted(f)) << c.name;
        EXPECT_EQ(f.state(), before) << c.name;
    }
}

// One form carries three bad fields, and the result keeps one reason per field; a valid field such
// as device_type has none. 70000 is past the highest TCP port, 65535, and only the presence of its
// reason is checked.
TEST(UserActions, RefusalsNameTheFieldAndTheReason) {
    Fixture f;
    DeviceForm form = other_device();
    form.name = "";
    form.rated_power = "-3";
    form.meter->port = "70000";
    const CommandResult r = f.devices.add_device(form, f.maps, f.journal);
    EXPECT_EQ(r.reason_for("name"), "请填写设备名称");
    EXPECT_EQ(r.reason_for("rated_power"), "额定功率不能为负数");
    EXPECT_TRUE(r.reason_for("port"));
    EXPECT_FALSE(r.reason_for("device_type"));
    // Ends are exclusive, so peak covers hours 9 to 11 and 14 to 16, and valley covers 11 to 14.
    // The shared hours are 11 and 14, and the message names both.
    const CommandResult overlap = f.cost.save_price_plan(
        std::nullopt, {"重叠", "1.5", "0.3", "0.9", "9-12,14-17", "11-15", false}, f.journal);
    EXPECT_EQ(overlap.reason_for("valley_hours"),
              "谷时段与峰时段重叠：11 时、14 时，同一小时只能属于一个时段");
}
