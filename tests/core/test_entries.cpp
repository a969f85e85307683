#include <gtest/gtest.h>

#include "store/db_manager.h"
#include "exe_runner.h"

using namespace ergovant;
using ergovant::testing::ExeSandbox;

TEST(InitDbEntry, EmptyFolderThenAgainKeepsRows) {
    ExeSandbox box;
    auto first = box.run("init-db");
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(std::filesystem::exists(box.data_dir() / "energy_center.db"));
    EXPECT_NE(first.out.find("  [9/9] ✅ 表 operation_logs 创建成功\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("  建表完成：成功 9 张，失败 0 张\n"), std::string::npos);
    const std::string tail = "\ninit_database() 返回值：ok\n";
    ASSERT_GE(first.out.size(), tail.size());
    EXPECT_EQ(first.out.substr(first.out.size() - tail.size()), tail);
    {
        auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
        ASSERT_EQ(sql_execute(*db, "INSERT INTO devices (name, device_type) VALUES ('SRV-A01', '服务器')"), 1);
    }
    auto second = box.run("init-db");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
    EXPECT_EQ(db->get_table_count("devices"), 1);
}

TEST(CommandLine, UnknownCommandExitsTwo) {
    ExeSandbox box;
    EXPECT_EQ(box.run("no-such-command").status, 2);
    EXPECT_EQ(box.run("--version").out, "Ergovant 1.0.0\n");
}
