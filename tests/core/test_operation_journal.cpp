/*
 * Checks that OperationJournal stores each record with its operator name and the injected clock's
 * time, lists entries newest first, filters them by text, time bound and type, and rolls its row
 * back with a failed write unit.
 */
#include <gtest/gtest.h>

#include "core/operation_journal.h"
#include "store/unit.h"
#include "test_support.h"

namespace ergovant {
namespace {
using testing::make_test_db;
using testing::TempDir;

TEST(OperationJournal, RecordsWhoDidWhatAndWhenAndReadsItBackFiltered) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 12, 1, 9, 0, 0});
    OperationJournal journal(db, clock, "ops01");
    ASSERT_TRUE(journal.record("电价方案", "新增方案 夏季 (峰 1.2 元)"));
    clock->set(DateTime{2026, 12, 2, 10, 30, 0});
    ASSERT_TRUE(journal.record("告警处理", "处理告警 #7：已处理，备注 100%_完成"));

    const auto all = journal.entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].created_at, "2026-12-02 10:30:00") << "newest first";
    EXPECT_EQ(all[0].operator_name, "ops01");
    EXPECT_EQ(all[1].operation_type, "电价方案");
    EXPECT_EQ(all[1].content, "新增方案 夏季 (峰 1.2 元)");

    // Typed text is matched as it stands: % and _ are no wildcards.
    EXPECT_EQ(journal.entries({.text = "100%_"}).size(), 1u);
    // With % as a wildcard this would match the "1.2" in the first entry.
    EXPECT_EQ(journal.entries({.text = "1%2"}).size(), 0u);
    // The same instant keeps only the later entry as a from bound and only the earlier one as a to
    // bound.
    EXPECT_EQ(journal.entries({.from = "2026-12-02 00:00:00"}).size(), 1u);
    EXPECT_EQ(journal.entries({.to = "2026-12-02 00:00:00"}).size(), 1u);
    EXPECT_EQ(journal.entries({.operation_type = "告警处理"}).size(), 1u);
    EXPECT_EQ(journal.operation_types(), (std::vector<std::string>{"告警处理", "电价方案"}));
    EXPECT_FALSE(OperationJournal::login_name().empty());
}

TEST(OperationJournal, ARowWrittenInAFailedUnitIsUndoneWithIt) {
    TempDir dir;
    auto db = make_test_db(dir);
    OperationJournal journal(db, system_clock(), "ops01");
    const auto done = db->write_unit([&](Unit& u) {
        // The row is written through the unit, so it is discarded when the failing INSERT makes
        // write_unit return false.
        journal.record(u, "设置", "碳排放因子 0.5 → 0.6");
        u.execute("INSERT INTO no_such_table VALUES (1)");
    });
    EXPECT_FALSE(done);
    EXPECT_TRUE(journal.entries().empty());
    // Without a database, record returns false rather than throwing.
    EXPECT_FALSE(OperationJournal(nullptr, system_clock()).record("设置", "x"));
}

}  // namespace
}  // namespace ergovant
