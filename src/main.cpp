// Entry point: no arguments opens the desktop program; the subcommands run headless.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "cli/backup_command.h"
#include "cli/meter_sim_command.h"
#include "cli/import_command.h"
#include "cli/report.h"
#include "store/init_db.h"

#ifndef ERGOVANT_NO_UI
#include "ui/app.h"
#endif

namespace {

constexpr std::string_view kUsage =
    "用法：ergovant [命令]\n"
    "\n"
    "  （无参数）   打开桌面程序\n"
    "  init-db      创建缺少的数据表并打印结果\n"
    "  seed         在没有设备的数据库中写入演示数据\n"
    "  report       不打开窗口输出能耗报告（详见 ergovant report --help）\n"
    "  backup 文件  将数据库完整备份到新文件（采集期间也可进行，详见 ergovant backup --help）\n"
    "  meter-sim    在本机模拟 Modbus TCP 电表（详见 ergovant meter-sim --help）\n"
    "  import       导入历史读数（CSV，详见 ergovant import --help）\n"
    "  --help       显示本帮助\n"
    "  --version    显示版本\n";

// Each entry gets what it needs built here, once, and handed down: the data folder (only for the
// entries that keep files in it), the log, the clock and the database. Nothing below creates a
// folder or sets itself up on first use.
struct Root {
    std::shared_ptr<ergovant::DatabaseManager> db;
    ergovant::Logger logger;
};

// The data folder beside the program, the log file in it and the program's database; exit status 1
// with the reason when the folder cannot be made.
std::optional<Root> program_root() {
    using namespace ergovant;
    std::string error;
    if (!config::ensure_data_dir(&error)) {
        std::fputs(fmt::format("无法创建数据目录 {}：{}\n", config::DATA_DIR(), error).c_str(), stderr);
        return std::nullopt;
    }
    Root root;
    root.logger = setup_logger(config::LOG_FILE());
    root.db = DatabaseManager::create(config::DB_PATH());
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ergovant;
    if (argc < 2) {
#ifndef ERGOVANT_NO_UI
        const auto root = program_root();
        if (!root) return 1;
        StartupOptions options;
        options.logger = root->logger;
        options.db = root->db;
        options.clock = system_clock();
        return run_startup(argc, argv, std::move(options));
#else
        std::fputs("此版本未包含桌面界面。\n", stderr);
        return 1;
#endif
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(std::string(kUsage).c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs(fmt::format("{} {}\n", config::APP_NAME, config::APP_VERSION).c_str(), stdout);
        return 0;
    }
    if (command == "init-db") {
        const auto root = program_root();
        return root ? run_init_db_entry(root->db) : 1;
    }
    if (command == "report") {
        // Reads the program's own database unless --db names another, and creates nothing: its log
        // goes to standard error only. No display needed.
        setup_console_logger("WARNING");
        return cli::run_report(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (command == "backup") {
        // Reads the database (never creating one) and writes only the target file.
        setup_console_logger("WARNING");
        return cli::run_backup(std::vector<std::string>(argv + 2, argv + argc), config::DB_PATH());
    }
    if (command == "meter-sim") {
        // Touches no database and no data folder.
        setup_console_logger("WARNING");
        return cli::run_meter_sim(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (command == "import") {
        // Writes readings into an existing database (never creating one); its log goes to standard
        // error only.
        setup_console_logger("WARNING");
        return cli::run_import(std::vector<std::string>(argv + 2, argv + argc), config::DB_PATH());
    }
    if (command == "seed") {
        const auto root = program_root();
        if (!root) return 1;
        SystemClock clock;
        MersenneRandomSource random;
        return run_seed_entry(root->db, clock, random);
    }
    std::fputs(fmt::format("未知命令：{}（可用命令见 ergovant --help）\n", command).c_str(), stderr);
    return 2;
}
