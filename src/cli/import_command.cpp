#include "cli/import_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/console.h"
#include "core/maintenance.h"
#include "core/operation_journal.h"
#include "core/reading_import.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "store/init_db.h"
#include "store/open_existing.h"

namespace ergovant::cli {

namespace {

constexpr const char* kUsage =
    "用法：ergovant import readings 文件.csv [--db 数据库路径] [--dry-run]\n"
    "  将楼宇管理系统导出的历史读数（CSV）导入能耗数据。\n"
    "\n"
    "  文件：UTF-8 编码（可带 BOM），逗号或分号分隔，第 1 行为表头。\n"
    "  必需的列：设备（编号或名称）、时间、有功功率(kW)；\n"
    "  可选的列：电压、电流、功率因数、无功功率、电量(kWh)。表头可用中文或英文，\n"
    "  如 device/设备ID/设备名称、timestamp/时间/采集时间、active_power/有功功率(kW)。\n"
    "  时间：YYYY-MM-DD HH:MM:SS，也可用 T 或 / 分隔、省略秒。\n"
    "  电量为空或没有电量列时：有功功率 × 距该设备上一条读数（文件中或库中）的时间，\n"
    "  最多按 1 小时计；设备之前没有读数时按采集间隔（30 秒）计。\n"
    "  与库中已有读数（同一设备、同一时间）重复的行跳过，文件内的重复行只导入第一行，\n"
    "  因此同一文件导入两次不会重复写入。\n"
    "\n"
    "  --db 路径   导入到指定的数据库文件（必须已存在）\n"
    "  --dry-run   只检查（包括重复），不写入，报告将导入的内容\n"
    "\n"
    "退出状态：0 全部导入或按重复跳过；1 有行被拒绝（其余已导入），或数据库无法使用；\n"
    "          2 命令行有误，或文件无法读取（不存在、不是 UTF-8、没有可用的表头）。\n";

void error_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

struct UnusableDatabase {
    std::string reason;
};

// The database to import into: it must exist, be an SQLite file the program can write, and have
// the devices and readings tables. Throws UnusableDatabase.
std::shared_ptr<DatabaseManager> open_database(const std::string& path) {
    // The window's collector holds the write lock for a moment every 30 s: the import's policy
    // waits a few seconds for it.
    OpenedDatabase opened = open_existing(path, OpenPolicy::import());
    if (!opened) throw UnusableDatabase{opened.failure};
    auto db = std::move(opened.db);
    if (const std::string missing = missing_schema(*db, {"devices", "energy_data"}); !missing.empty())
        throw UnusableDatabase{missing};
    // The duplicate check looks readings up by device and time, and the roll-ups must be in step
    // before the import keeps them: both are made here when an older file lacks them.
    std::vector<std::string> made;
    if (ensure_reading_indexes(*db) > 0) made.emplace_back("能耗数据的时间索引");
    const auto check = ensure_energy_rollups(*db);
    if (check.created) made.emplace_back("能耗小时汇总表");
    if (!made.empty())
        error_line(fmt::format("提示：已为数据库补建{}（只加快查询，不改动数据）", fmt::join(made, "和")));
    return db;
}

}  // namespace

int run_import(const std::vector<std::string>& args, const CommandContext& context) {
    std::optional<std::string> what;
    std::optional<std::string> file;
    std::string db_path = context.db_path;
    bool dry_run = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--dry-run") {
            dry_run = true;
        } else if (arg == "--db" || arg.rfind("--db=", 0) == 0) {
            if (arg == "--db" && i + 1 >= args.size()) {
                error_line("错误：--db 需要一个数据库路径");
                return 2;
            }
            db_path = arg == "--db" ? args[++i] : arg.substr(5);
            if (db_path.empty()) {
                error_line("错误：--db 的路径不能为空");
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            error_line(fmt::format("错误：未知选项：{}（可用选项见 ergovant import --help）", arg));
            return 2;
        } else if (!what) {
            what = arg;
        } else if (!file) {
            file = arg;
        } else {
            error_line(fmt::format("错误：只能指定一个文件（多余的参数：{}）", arg));
            return 2;
        }
    }
    if (!what || *what != "readings") {
        error_line(what ? fmt::format("错误：未知的导入类型：{}，目前只能导入 readings", *what)
                        : "错误：缺少导入类型和文件");
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!file || file->empty()) {
        error_line("错误：缺少要导入的 CSV 文件");
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A file that cannot be read is refused before the database is opened.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec)) {
        error_line(fmt::format("错误：{}：{}", std::filesystem::exists(*file, ec) ? "不是文件" : "文件不存在",
                               *file));
        return 2;
    }

    // Database messages go to standard error: standard output carries the report alone.
    set_report_output(stderr);
    std::shared_ptr<DatabaseManager> db;
    try {
        db = open_database(db_path);
    } catch (const UnusableDatabase& e) {
        error_line("错误：" + e.reason);
        return 1;
    }

    ImportOptions options;
    options.dry_run = dry_run;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal)
        options.progress = [](int percent) {
            std::fputs(fmt::format("\r导入进度：{:3d}%", percent).c_str(), stderr);
            std::fflush(stderr);
        };
    // The same command as the window's: a real import is journaled, a dry run changes nothing.
    OperationJournal journal(db, context.clock);
    const ImportResult result = dry_run ? ReadingImporter(*db).import_file(*file, options)
                                        : Maintenance::import_readings(*db, *file, journal, options).result;
    if (terminal) std::fputs("\r                \r", stderr);
    if (result.failure == ImportResult::Failure::File) {
        std::fputs(("错误：" + import_report_text(result, *file)).c_str(), stderr);
        return result.exit_status();
    }
    if (result.failure == ImportResult::Failure::Database) error_line("错误：" + result.error);
    std::fputs(import_report_text(result, *file).c_str(), stdout);
    return result.exit_status();
}

}  // namespace ergovant::cli
