// Entry point: no arguments opens the desktop program; the subcommands run headless.

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "cli/backup_command.h"
#include "cli/command_context.h"
#include "cli/import_command.h"
#include "cli/meter_sim_command.h"
#include "cli/report.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"

#ifndef ERGOVANT_NO_UI
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/device_manager.h"
#include "core/predictor.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "meter/register_map.h"
#include "ui/app.h"
#include "ui/background_services.h"
#include "ui/main_window.h"
#endif

namespace {

constexpr std::string_view kUsage =
    "用法：ergovant [命令]\n"
    "\n"
    "  （无参数）   打开桌面程序\n"
    "  init-db      创建缺少的数据表并打印结果（--db 路径：指定数据库文件）\n"
    "  seed         在没有设备的数据库中写入演示数据（--db 路径：指定数据库文件）\n"
    "  report       不打开窗口输出能耗报告（详见 ergovant report --help）\n"
    "  backup 文件  将数据库完整备份到新文件（采集期间也可进行，详见 ergovant backup --help）\n"
    "  meter-sim    在本机模拟 Modbus TCP 电表（详见 ergovant meter-sim --help）\n"
    "  import       导入历史读数（CSV，详见 ergovant import --help）\n"
    "  --help       显示本帮助\n"
    "  --version    显示版本\n";

// Each entry gets what it needs built here, once, and handed down: the data folder (only for the
// entries that keep files in it), the log, the clock, the random source, the database path (each
// entry opens it under its own policy, store/open_existing.h), the business objects and the
// background threads. Nothing below reads the default database path, creates a folder or sets
// itself up on first use.

// The data folder beside the program and the log file in it; false (the reason on standard error)
// when the folder cannot be made.
bool program_data_folder(ergovant::Logger& logger) {
    using namespace ergovant;
    std::string error;
    if (!config::ensure_data_dir(&error)) {
        std::fputs(fmt::format("无法创建数据目录 {}：{}\n", config::DATA_DIR(), error).c_str(), stderr);
        return false;
    }
    logger = setup_logger(config::LOG_FILE());
    return true;
}

#ifndef ERGOVANT_NO_UI
// The window: its database (checked and prepared by start-up under the window's policy), the
// business objects on it, the register maps and the collector and purger threads, which are
// started with the window and joined here, before the database goes away.
int run_window(int argc, char** argv) {
    using namespace ergovant;
    Logger logger;
    if (!program_data_folder(logger)) return 1;
    const std::shared_ptr<Clock> clock = system_clock();
    const auto db = DatabaseManager::open_independent(config::DB_PATH());

    BusinessModules modules;
    modules.db = db;
    modules.device_mgr = std::make_shared<DeviceManager>(db, clock);
    modules.pue_calc = std::make_shared<PUECalculator>(db, clock);
    modules.strategy_engine = std::make_shared<StrategyEngine>(db, clock);
    modules.predictor = std::make_shared<EnergyPredictor>(db, clock);
    modules.carbon_mgr = std::make_shared<CarbonManager>(db, clock);
    modules.cost_calc = std::make_shared<CostCalculator>(db, clock);
    modules.alarm_engine = std::make_shared<AlarmEngine>(db, clock);

    // The meter register maps: a bad entry of the file is named in the log and left out; the
    // built-in map and the good entries are used.
    RegisterMapLoad maps = load_register_maps(config::METER_MAPS_FILE());
    for (const std::string& error : maps.errors) logger->error("{}", error);
    if (maps.maps.size() > 1)
        logger->info("{}", fmt::format("已加载 {} 个电表寄存器表（含内置 1 个）", maps.maps.size()));

    BackgroundServices services(db, logger, clock, make_random_source(), maps.maps);
    StartupOptions options;
    options.logger = logger;
    options.db = db;
    options.clock = clock;
    options.modules = modules;
    options.register_maps = maps.maps;
    options.services = &services;
    const int status = run_startup(argc, argv, std::move(options));
    services.stop_and_join();
    return status;
}
#endif

// seed and init-db: their command line read first (a bad one touches nothing), then the data
// folder and its log only when they work on the program's own file; with --db they write that file
// and nothing else, their log on standard error.
template <class Entry>
int run_tool(std::string_view command, const std::vector<std::string>& args, Entry&& entry) {
    using namespace ergovant;
    const ToolArguments parsed = parse_tool_arguments(command, args);
    if (!parsed.error.empty()) {
        std::fputs(fmt::format("错误：{}\n", parsed.error).c_str(), stderr);
        return 2;
    }
    if (parsed.help) {
        std::fputs(tool_usage(command).c_str(), stdout);
        return 0;
    }
    if (parsed.db_path) {
        setup_console_logger("WARNING");
        return entry(*parsed.db_path);
    }
    Logger logger;
    if (!program_data_folder(logger)) return 1;
    return entry(config::DB_PATH());
}

// The headless commands: the program's database unless --db names another, and the system clock.
ergovant::cli::CommandContext command_context() {
    return {ergovant::config::DB_PATH(), ergovant::system_clock()};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ergovant;
    if (argc < 2) {
#ifndef ERGOVANT_NO_UI
        return run_window(argc, argv);
#else
        std::fputs("此版本未包含桌面界面。\n", stderr);
        return 1;
#endif
    }
    const std::string_view command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h") {
        std::fputs(std::string(kUsage).c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs(fmt::format("{} {}\n", config::APP_NAME, config::APP_VERSION).c_str(), stdout);
        return 0;
    }
    if (command == "init-db")
        return run_tool(command, args, [](const std::string& path) { return run_init_db_entry(path); });
    if (command == "seed") {
        return run_tool(command, args, [](const std::string& path) {
            SystemClock clock;
            MersenneRandomSource random;
            return run_seed_entry(path, clock, random);
        });
    }
    if (command == "report") {
        // Reads the program's own database unless --db names another, and creates nothing: its log
        // goes to standard error only. No display needed.
        setup_console_logger("WARNING");
        return cli::run_report(args, command_context());
    }
    if (command == "backup") {
        // Reads the database (never creating one) and writes only the target file.
        setup_console_logger("WARNING");
        return cli::run_backup(args, command_context());
    }
    if (command == "meter-sim") {
        // Touches no database and no data folder.
        setup_console_logger("WARNING");
        return cli::run_meter_sim(args, system_clock());
    }
    if (command == "import") {
        // Writes readings into an existing database (never creating one); its log goes to standard
        // error only.
        setup_console_logger("WARNING");
        return cli::run_import(args, command_context());
    }
    std::fputs(fmt::format("未知命令：{}（可用命令见 ergovant --help）\n", command).c_str(), stderr);
    return 2;
}
