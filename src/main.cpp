// Entry point: no arguments opens the desktop program; the subcommands run headless.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "store/init_data.h"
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
    "  --help       显示本帮助\n"
    "  --version    显示版本\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace ergovant;
    if (argc < 2) {
        config::load();
#ifndef ERGOVANT_NO_UI
        return run_desktop_app(argc, argv);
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
        config::load();
        return run_init_db_entry();
    }
    if (command == "report") {
        // Reads the program's own database unless --db names another; no display needed. The
        // data folder is asked for only once the command line has been read, so that a bad one
        // leaves nothing behind.
        return cli::run_report(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (command == "seed") {
        config::load();
        return run_seed_entry();
    }
    std::fputs(fmt::format("未知命令：{}（可用命令见 ergovant --help）\n", command).c_str(), stderr);
    return 2;
}
