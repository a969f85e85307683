/*
 * Checks the settings page: the carbon factor and annual target entries with their validation and
 * confirmation, the progress and tariff labels, the data overview labels and table tree, and the
 * background maintenance tasks (backup, integrity check, roll-up rebuild, optimisation and CSV
 * import). The fixture opens the page in the shared window, reads stored settings from
 * system_config, and reads the operation journal through OperationJournal with the fixture clock.
 * Slots are called directly or through button clicks, with ScriptedDialogs answering yes/no and
 * file questions from queued answers. Background tasks are awaited with wait_for_task before their
 * result text, the database or the journal is inspected. The last tests build the window with
 * partial or broken modules.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "core/operation_journal.h"
#include "store/energy_rollup.h"
#include "ui/settings_page.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

class SettingsPageTest : public WindowFixture {
protected:
    SettingsPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("settings");
        auto* p = dynamic_cast<SettingsPage*>(w.cached_page("settings"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // A missing row gives nullopt, so EXPECT_FALSE on the result means nothing was stored under
    // that key.
    std::optional<std::string> config_value(const std::string& key) {
        const auto row =
            sql_query_one(*db, "SELECT config_value FROM system_config WHERE config_key = ?", {key});
        return row ? row->get_text("config_value") : std::nullopt;
    }
    // Each call builds a new journal over the same database and clock, so entries written since
    // the previous call are included; the maintenance test shows they come newest first.
    std::vector<JournalEntry> journal() { return OperationJournal(db, clock).entries(); }
    // carbon_kg and net_carbon_kg both get kg, so the progress sees this year's emissions as kg
    // whichever of the two it reads.
    void add_this_years_carbon(double kg) {
        sql_execute(
            *db,
            "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, net_carbon_kg) "
            "VALUES ('2026-02-01', 0, 0.5703, ?, ?)",
            {kg, kg});
    }
};

TEST_F(SettingsPageTest, OpensFromTheNavigationWithEveryBoxFilled) {
    open_window();
    // Opening through the navigation must raise no dialog, and every box starts filled: factor
    // 0.5703 and target 50000.0.
    window->nav_button("settings")->click();
    EXPECT_EQ(dialogs->requests.size(), 0u);
    SettingsPage& p = *dynamic_cast<SettingsPage*>(window->cached_page("settings"));
    EXPECT_EQ(window->current_page_id(), "settings");
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "0.5703");
    EXPECT_EQ(child<QLineEdit>(&p, "targetEntry")->text(), "50000.0");
    EXPECT_TRUE(child<QLabel>(&p, "planLabel")->text().contains("峰时 1.2000 元/kWh"));
    // data_labels is keyed by each label's caption.
    EXPECT_EQ(p.data_labels.at("数据库文件")->text(), QString::fromStdString(db->get_db_path()));
    EXPECT_EQ(p.data_labels.at("最早读数")->text(), "暂无读数");
    // The table tree holds one top-level row per table in SystemSettings::overview_tables.
    EXPECT_EQ(child<QTreeWidget>(&p, "tableTree")->topLevelItemCount(),
              static_cast<int>(SystemSettings::overview_tables().size()));
}

TEST_F(SettingsPageTest, TheStoredTargetDrivesTheProgressShownAndTheEntrySavesIt) {
    // 500 kg used against a stored target of 1000 kg gives 50.00 % used and 500.00 kg left.
    add_this_years_carbon(500.0);
    sql_execute(
        *db,
        "INSERT INTO system_config (config_key, config_value) VALUES ('annual_carbon_reduction', '1000')");
    SettingsPage& p = open_page();
    EXPECT_TRUE(child<QLabel>(&p, "progressLabel")->text().contains("已用 50.00%"))
        << child<QLabel>(&p, "progressLabel")->text().toStdString();
    EXPECT_TRUE(child<QLabel>(&p, "progressLabel")->text().contains("剩余额度 500.00 kg CO₂"));

    child<QLineEdit>(&p, "targetEntry")->setText("2000");
    // The queued answer is consumed by the confirmation question; true means the user agreed.
    dialogs->yes_no_answers = {true};
    p._on_save_target();
    // The target is stored as "2000.0", and the progress is recomputed as 500 / 2000 = 25.00 %.
    // One info box confirms, and one journal entry records the change with thousands separators.
    EXPECT_EQ(config_value("annual_carbon_reduction"), "2000.0");
    EXPECT_TRUE(child<QLabel>(&p, "progressLabel")->text().contains("已用 25.00%"))
        << child<QLabel>(&p, "progressLabel")->text().toStdString();
    ASSERT_EQ(dialogs->count(ScriptedDialogs::Kind::Info), 1u);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation_type, "修改年度减排目标");
    EXPECT_EQ(entries[0].content, "年度碳减排目标改为 2,000.00 kg CO₂");

    // Declining the confirmation stores nothing.
    child<QLineEdit>(&p, "targetEntry")->setText("3000");
    dialogs->yes_no_answers = {false};
    p._on_save_target();
    EXPECT_EQ(config_value("annual_carbon_reduction"), "2000.0");
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(SettingsPageTest, RefusedInputsShowTheirReasonKeepTheTextAndStoreNothing) {
    SettingsPage& p = open_page();
    struct Case {
        QLineEdit* entry;
        QLabel* error;
        // A pointer to a member function lets one loop drive both save slots; (p.*c.save)() calls
        // it on the page.
        void (SettingsPage::*save)();
        QString typed;
        QString reason;
    };
    // For each case the text is set first, then the slot runs, and the reason appears in that
    // field's own error label.
    const std::vector<Case> cases = {
        {child<QLineEdit>(&p, "factorEntry"), child<QLabel>(&p, "factorError"),
         &SettingsPage::_on_save_factor, "", "碳排放因子不能为空"},
        {child<QLineEdit>(&p, "factorEntry"), child<QLabel>(&p, "factorError"),
         &SettingsPage::_on_save_factor, "abc", "碳排放因子必须是数字"},
        {child<QLineEdit>(&p, "factorEntry"), child<QLabel>(&p, "factorError"),
         &SettingsPage::_on_save_factor, "0", "碳排放因子必须为正数"},
        {child<QLineEdit>(&p, "factorEntry"), child<QLabel>(&p, "factorError"),
         &SettingsPage::_on_save_factor, "2.5", "碳排放因子过大（超过 2.0），请检查输入"},
        {child<QLineEdit>(&p, "targetEntry"), child<QLabel>(&p, "targetError"),
         &SettingsPage::_on_save_target, "-100", "年度减排目标必须为正数"},
        {child<QLineEdit>(&p, "targetEntry"), child<QLabel>(&p, "targetError"),
         &SettingsPage::_on_save_target, "inf", "年度减排目标必须是有限的数字"},
        {child<QLineEdit>(&p, "targetEntry"), child<QLabel>(&p, "targetError"),
         &SettingsPage::_on_save_target, "五万", "年度减排目标必须是数字"},
    };
    for (const Case& c : cases) {
        c.entry->setText(c.typed);
        (p.*c.save)();
        EXPECT_EQ(c.error->text(), c.reason) << c.typed.toStdString();
        EXPECT_EQ(c.entry->text(), c.typed);
    }
    // Refused input never reaches a confirmation dialog, the settings table or the journal.
    EXPECT_TRUE(dialogs->requests.empty());  // not even a question
    EXPECT_FALSE(config_value("carbon_factor"));
    EXPECT_FALSE(config_value("annual_carbon_reduction"));
    EXPECT_TRUE(journal().empty());
    // A periodic refresh leaves what the user typed in place.
    child<QLineEdit>(&p, "factorEntry")->setText("abc");
    // setText alone does not emit textEdited; emitting it by hand makes the text count as typed by
    // the user.
    emit child<QLineEdit>(&p, "factorEntry")->textEdited("abc");
    p.refresh();
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "abc");
}

TEST_F(SettingsPageTest, ANewFactorRecomputesTodaysRecord) {
    // One 100 kWh reading today: with the new factor 0.6, the recomputed record holds 100 × 0.6 =
    // 60 kg.
    sql_execute(*db,
                "INSERT INTO devices (id, name, device_type, rated_power) VALUES (1, 'S', '服务器', 10)");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                "(1, 10, 100, '2026-03-15 09:00:00')");
    SettingsPage& p = open_page();
    child<QLineEdit>(&p, "factorEntry")->setText("0.6");
    dialogs->yes_no_answers = {true};
    p._on_save_factor();
    ASSERT_GE(dialogs->requests.size(), 1u);
    // The first request is the confirmation, and its text warns that today's record will be
    // recomputed.
    EXPECT_TRUE(dialogs->requests[0].text.contains("今日的碳排放记录将按新因子重新计算"));
    EXPECT_EQ(config_value("carbon_factor"), "0.6");
    const auto today =
        sql_query_one(*db, "SELECT carbon_factor, carbon_kg FROM carbon_records WHERE date = '2026-03-15'");
    ASSERT_TRUE(today);
    EXPECT_EQ(today->get_double("carbon_factor"), 0.6);
    EXPECT_DOUBLE_EQ(*today->get_double("carbon_kg"), 60.0);
    // The accepted factor is echoed back with four decimals, and the error label is cleared.
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "0.6000");
    EXPECT_TRUE(child<QLabel>(&p, "factorError")->text().isEmpty());
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].operation_type, "修改碳排放因子");
}

TEST_F(SettingsPageTest, BackupFromThePageGivesASoundCopyAndRefusesToOverwrite) {
    sql_execute(*db,
                "INSERT INTO devices (id, name, device_type, rated_power) VALUES (1, 'S', '服务器', 10)");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                "(1, 10, 1, '2026-03-15 09:00:00')");
    SettingsPage& p = open_page();
    const std::string target = dir.file("copy.db");
    dialogs->save_file_answers = {QString::fromStdString(target)};
    // _on_backup returns true once the task has started; while it runs, the other maintenance
    // buttons are disabled.
    ASSERT_TRUE(p._on_backup());
    EXPECT_TRUE(p.task_running());
    EXPECT_FALSE(child<QPushButton>(&p, "checkButton")->isEnabled());
    // The task must report completion before the result text and button states are read.
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(p.task_result_text().startsWith("备份完成")) << p.task_result_text().toStdString();
    EXPECT_TRUE(child<QPushButton>(&p, "checkButton")->isEnabled());
    ASSERT_TRUE(std::filesystem::exists(target));
    {
        // The inner block ends the copy's lifetime before the journal is read; inside it, the copy
        // passes integrity_check and holds the single reading.
        auto copy = DatabaseManager::open_independent(target, true);
        EXPECT_EQ(sql_query_one(*copy, "PRAGMA integrity_check")->get_text("integrity_check"), "ok");
        EXPECT_EQ(sql_query_one(*copy, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n"), 1);
    }
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].operation_type, "数据库备份");

    // The same name again: the copy is refused and the first one stays.
    const auto size = std::filesystem::file_size(target);
    dialogs->save_file_answers = {QString::fromStdString(target)};
    ASSERT_TRUE(p._on_backup());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(p.task_result_text().startsWith("备份未完成")) << p.task_result_text().toStdString();
    EXPECT_EQ(std::filesystem::file_size(target), size);

    // Cancelling the file dialog starts nothing.
    EXPECT_FALSE(p._on_backup());
    EXPECT_FALSE(p.task_running());
}

TEST_F(SettingsPageTest, CheckRebuildAndOptimizeRunInTheBackgroundAndAreJournalled) {
    sql_execute(*db,
                "INSERT INTO devices (id, name, device_type, rated_power) VALUES (1, 'S', '服务器', 10)");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                "(1, 10, 1, '2026-03-15 09:00:00'), (1, 10, 2, '2026-03-15 10:00:00')");
    SettingsPage& p = open_page();

    ASSERT_TRUE(p._on_quick_check());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(p.task_result_text().startsWith("完整性检查通过")) << p.task_result_text().toStdString();

    // Roll-ups out of step with the readings are rebuilt from them.
    sql_execute(*db, "DELETE FROM energy_hour_total");
    dialogs->yes_no_answers = {true};
    ASSERT_TRUE(p._on_rebuild_rollups());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(p.task_result_text().startsWith("小时汇总已重建：2 条读数"))
        << p.task_result_text().toStdString();
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_hour_total")->get_int("n"), 2);
    EXPECT_TRUE(p.data_labels.at("小时汇总")->text().startsWith("正常，2 小时"));

    dialogs->yes_no_answers = {true};
    ASSERT_TRUE(p._on_optimize());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(p.task_result_text().startsWith("优化完成")) << p.task_result_text().toStdString();

    // Declined, nothing starts.
    dialogs->yes_no_answers = {false};
    // A declined confirmation returns false and starts no task, so it adds no journal entry.
    EXPECT_FALSE(p._on_rebuild_rollups());

    std::vector<std::string> types;
    for (const auto& e : journal()) types.push_back(e.operation_type);
    // Newest first: optimisation, rebuild, then the integrity check.
    EXPECT_EQ(types, (std::vector<std::string>{"优化数据库", "重建汇总", "完整性检查"}));
}

TEST_F(SettingsPageTest, TheImportButtonImportsAFileInTheBackgroundAndShowsTheReport) {
    sql_execute(
        *db, "INSERT INTO devices (id, name, device_type, rated_power) VALUES (1, 'SRV-01', '服务器', 10)");
    const std::string csv = dir.file("history.csv");
    std::ofstream(csv) << "设备,时间,有功功率(kW)\n"
                          "SRV-01,2026-03-14 10:00:00,6\n"
                          "SRV-01,2026-03-14 10:00:30,6\n"
                          "XX-99,2026-03-14 10:01:00,6\n";
    SettingsPage& p = open_page();
    dialogs->open_file_answers = {QString::fromStdString(csv)};
    // The click takes the path from the scripted open dialog and starts the import in the
    // background, disabling the button until it ends.
    child<QPushButton>(&p, "importButton")->click();
    EXPECT_TRUE(p.task_running());
    EXPECT_FALSE(child<QPushButton>(&p, "importButton")->isEnabled());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(child<QPushButton>(&p, "importButton")->isEnabled());
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n"), 2);
    EXPECT_TRUE(p.task_result_text().startsWith("导入完成：已导入 2 行，跳过重复 0 行，拒绝 1 行，"))
        << p.task_result_text().toStdString();
    // A rejected row: the report, its list included, in a warning box.
    ASSERT_EQ(dialogs->count(ScriptedDialogs::Kind::Warning), 1u);
    const QString report = dialogs->last()->text;
    EXPECT_TRUE(report.startsWith("导入完成：" + QString::fromStdString(csv))) << report.toStdString();
    // The file has no energy column, so each row's energy comes from power times the reading
    // interval.
    EXPECT_TRUE(report.contains("已导入：2（其中 2 行的电量按功率×读数间隔计算）")) << report.toStdString();
    EXPECT_TRUE(report.contains("第 4 行：未知设备：XX-99")) << report.toStdString();
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].operation_type, "导入历史数据");

    // The same file again adds nothing; the figures the pages read see the imported readings.
    dialogs->open_file_answers = {QString::fromStdString(csv)};
    ASSERT_TRUE(p._on_import_readings());
    ASSERT_TRUE(p.wait_for_task(30000));
    EXPECT_TRUE(dialogs->last()->text.contains("跳过重复：2")) << dialogs->last()->text.toStdString();
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n"), 2);
    // Each row holds 6 kW for 30 s: 6 × 30 / 3600 = 0.05 kWh, so two rows give 0.1 kWh. The
    // earliest-reading label now shows the imported reading.
    EXPECT_NEAR(energy_sum(*db, "2026-03-14 00:00:00", "2026-03-15 00:00:00"), 6 * 30 / 3600.0 * 2, 1e-12);
    EXPECT_EQ(p.data_labels.at("最早读数")->text(), "2026-03-14 10:00:00");

    // Cancelling the file dialog starts nothing.
    EXPECT_FALSE(p._on_import_readings());
    EXPECT_FALSE(p.task_running());
}

TEST_F(SettingsPageTest, WithoutBusinessObjectsOrDatabaseThePageStillShowsWhatItCan) {
    auto o = options();
    // Only the database is supplied, so the carbon and tariff parts show not-initialised texts and
    // saving the factor is disabled, while the file path is still read from the database.
    o.modules = BusinessModules{};
    o.modules->db = db;
    open_window(o);
    SettingsPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "progressLabel")->text(), "碳排放管理器未初始化");
    EXPECT_FALSE(child<QPushButton>(&p, "saveFactorButton")->isEnabled());
    EXPECT_EQ(child<QLabel>(&p, "planLabel")->text(), "电费计算器未初始化");
    EXPECT_EQ(p.data_labels.at("数据库文件")->text(), QString::fromStdString(db->get_db_path()));
}

TEST_F(SettingsPageTest, ADatabaseThatCannotBeOpenedLeavesTheRestOfThePage) {
    auto o = options();
    o.modules = BusinessModules{};
    // A folder where the file should be: every statement fails.
    o.modules->db = DatabaseManager::open_independent(dir.path().string(), true);
    // Reports are collected both from building the window and from opening the page, since either
    // may read the settings.
    std::string out = capture_report([&] { open_window(o); });
    out += capture_report([&] { open_page(); });
    SettingsPage& p = *dynamic_cast<SettingsPage*>(window->cached_page("settings"));
    EXPECT_NE(out.find("[SettingsPage] 读取设置数据失败: "), std::string::npos) << out;
    // Figures that need the database show "--" or stay empty, while the log folder label is still
    // filled.
    EXPECT_EQ(p.data_labels.at("文件大小")->text(), "--");
    EXPECT_FALSE(p.data_labels.at("日志目录")->text().isEmpty());
    EXPECT_EQ(child<QTreeWidget>(&p, "tableTree")->topLevelItemCount(), 0);
    // The maintenance tasks report the failure instead of claiming success.
    bool finished = false;
    capture_report([&] {
        EXPECT_TRUE(p._on_quick_check());
        finished = p.wait_for_task(30000);
    });
    ASSERT_TRUE(finished);
    EXPECT_TRUE(p.task_result_text().startsWith("完整性检查发现问题")) << p.task_result_text().toStdString();
}

}  // namespace
