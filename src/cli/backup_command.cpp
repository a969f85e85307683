/*
 * Runs the backup command: reads the arguments, opens the source database under the backup policy
 * to check it, then copies it with backup_database, printing progress and a summary. It returns 0
 * on success, 1 when the source cannot be opened or the copy fails, and 2 for help misuse, unknown
 * options, extra targets or a missing target.
 */
#include "cli/backup_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "store/backup.h"
#include "store/open_existing.h"

namespace ergovant::cli {

namespace {

constexpr const char* kUsage =
    "用法：ergovant backup 目标文件 [--db 数据库路径]\n"
    "  将数据库完整复制到目标文件（不覆盖已有文件），程序运行和采集期间也可进行。\n";

void error_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

}  // namespace

int run_backup(const std::vector<std::string>& args, const CommandContext& context) {
    std::optional<std::string> target;
    // The source defaults to the context's database and is replaced by each --db, so the last one
    // given wins.
    std::string source = context.db_path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--db") {
            if (i + 1 >= args.size()) {
                error_line("--db 需要一个数据库路径");
                return 2;
            }
            source = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            error_line(fmt::format("未知选项：{}", arg));
            std::fputs(kUsage, stderr);
            return 2;
        } else if (target) {
            error_line(fmt::format("只能指定一个目标文件（多余的参数：{}）", arg));
            return 2;
        } else {
            target = arg;
        }
    }
    // An empty target argument counts as none and gets the usage text with exit code 2.
    if (!target || target->empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The source is checked as every command checks its database (missing, not SQLite, damaged,
    // locked past the wait), then copied through a read snapshot of its own.
    if (const OpenedDatabase opened = open_existing(source, OpenPolicy::backup()); !opened) {
        error_line("备份失败：" + opened.failure);
        return 1;
    }
    std::fputs(fmt::format("正在备份数据库：{} → {}\n", source, *target).c_str(), stdout);
    std::fflush(stdout);
    // Starting at -10 lets 0% print first; after that a percentage prints only 10 or more above
    // the last one shown, and 100 always prints. Callbacks of 0, 3, 12, 25 and 100 print 0, 12, 25
    // and 100.
    int shown = -10;
    const BackupResult result = backup_database(source, *target, [&](int percent) {
        if (percent >= shown + 10 || percent == 100) {
            shown = percent;
            std::fputs(fmt::format("  备份进度：{}%\n", percent).c_str(), stdout);
            std::fflush(stdout);
        }
    });
    if (!result.ok) {
        error_line("备份失败：" + result.error);
        return 1;
    }
    // Bytes are divided by 1024 × 1024 and shown as MB with one decimal.
    std::fputs(fmt::format("备份完成：{}（{:.1f} MB，{} 页，用时 {:.1f} 秒，完整性检查：{}）\n", *target,
                           static_cast<double>(result.bytes) / (1024.0 * 1024.0), result.pages,
                           result.seconds, result.integrity)
                   .c_str(),
               stdout);
    return 0;
}

}  // namespace ergovant::cli
