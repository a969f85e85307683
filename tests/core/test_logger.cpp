/*
 * Exercises the logging layer. `setup_logger` configures the root logger once and sends each line
 * to both a file and stderr; `get_logger` hands out shared named loggers; `parse_level_word` maps
 * level words to spdlog levels; `RotatingFileSink` rotates by size and keeps numbered backups.
 * `LoggerTest` resets the global logging state around each test, because a later `setup_logger`
 * call does not reconfigure the logger set up first. Files are read back whole and matched against
 * the exact line layout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/logger.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::TempDir;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Restarting the search one byte past each hit also counts overlapping matches; the needles used
// here end in a newline, so they cannot overlap.
int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

class LoggerTest : public ::testing::Test {
protected:
    // The reset runs in both `SetUp` and `TearDown`, so neither an earlier test nor this one
    // leaves a configured root logger behind.
    void SetUp() override { detail::reset_logging_for_tests(); }
    void TearDown() override { detail::reset_logging_for_tests(); }
    TempDir dir;
};

}  // namespace

TEST_F(LoggerTest, LineLayoutAndASingleSetUp) {
    const std::string file = dir.file("logs/system.log");  // the folder is created
    ::testing::internal::CaptureStderr();
    auto root = setup_logger(file, "INFO");
    // The second call returns the same logger and ignores both its path and its DEBUG level, as
    // the missing other.log and the dropped debug line below show.
    auto again = setup_logger(dir.file("other.log"), "DEBUG");
    EXPECT_EQ(root.get(), again.get());
    // The text goes in as an argument, so its braces are printed literally instead of being read
    // as format fields.
    root->info("{}", "数据库初始化完成 {braces stay}");
    root->debug("{}", "dropped");
    get_logger("core.device_manager")->warn("{}", "警告一条");
    EXPECT_EQ(get_logger("core.device_manager").get(), get_logger("core.device_manager").get());
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string log = read_file(file);
    // The regex ties the whole file to exactly two lines of timestamp, bracketed level, logger
    // name, dash and text, with the warn level spelled as WARNING.
    const std::regex line(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] root - 数据库初始化完成 \{braces stay\}\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[WARNING\] core\.device_manager - 警告一条\n$)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
    EXPECT_EQ(err, log);  // the console receives the same lines, once each
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.log")));
}

TEST_F(LoggerTest, LevelWords) {
    // Matching ignores case, "fatal" maps to critical, and unknown or empty words fall back to
    // info.
    EXPECT_EQ(parse_level_word("warn"), spdlog::level::warn);
    EXPECT_EQ(parse_level_word("WaRnInG"), spdlog::level::warn);
    EXPECT_EQ(parse_level_word("fatal"), spdlog::level::critical);
    EXPECT_EQ(parse_level_word("debug"), spdlog::level::debug);
    EXPECT_EQ(parse_level_word("verbose"), spdlog::level::info);
    EXPECT_EQ(parse_level_word(""), spdlog::level::info);

    ::testing::internal::CaptureStderr();
    // The level word given to `setup_logger` is matched without regard to case as well: Warn hides
    // info but keeps error and critical.
    auto root = setup_logger(dir.file("w.log"), "Warn");
    root->info("{}", "hidden");
    root->error("{}", "shown");
    root->critical("{}", "fatal one");
    ::testing::internal::GetCapturedStderr();
    const std::string log = read_file(dir.file("w.log"));
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] root - shown"), std::string::npos);
    EXPECT_NE(log.find("[CRITICAL] root - fatal one"), std::string::npos);
}

TEST_F(LoggerTest, UnopenableFileLeavesTheConsole) {
    std::filesystem::create_directories(dir.path() / "system.log");  // a folder where the file should be
    std::string out;
    ::testing::internal::CaptureStderr();
    // The warning about the file goes to the report output, while logging carries on to stderr
    // alone.
    out = capture_report([&] { setup_logger(dir.file("system.log"))->info("{}", "still here"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    // `rfind` with position 0 returns 0 only when the output starts with the warning, the path and
    // the separator before the error text.
    EXPECT_EQ(out.rfind("[logger] 警告：无法创建文件日志处理器 " + dir.file("system.log") + ": ", 0), 0u)
        << out;
    EXPECT_NE(err.find("[INFO] root - still here"), std::string::npos);
}

TEST(RotatingFileSink, KeepsFiveBackupsNamedAfterTheFile) {
    TempDir dir;
    const std::string file = dir.file("system.log");
    // A 200-byte limit with 5 backups; at roughly 100 bytes a line, the 41 lines below rotate
    // often enough to fill every backup.
    auto sink = std::make_shared<RotatingFileSink>(file, 200, 5);
    sink->set_formatter(make_log_formatter());
    spdlog::logger logger("root", sink);
    const std::string payload(60, 'x');  // each line is a little over 100 bytes
    for (int i = 0; i < 40; ++i) logger.info("{} {}", i, payload);
    logger.info("{}", "last");
    // Backups are named file.1 to file.5 and no sixth appears, so the oldest content is dropped
    // once five exist.
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(std::filesystem::exists(file + "." + std::to_string(i))) << i;
    EXPECT_FALSE(std::filesystem::exists(file + ".6"));
    // No file exceeds 200 bytes, so the sink rotates before a write would pass the limit, not
    // after.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_LE(std::filesystem::file_size(entry.path()), 200u) << entry.path();
    const std::string current = read_file(file);
    EXPECT_NE(current.find("last"), std::string::npos);
    EXPECT_NE(read_file(file + ".1").find("39 "), std::string::npos);
}

TEST(RotatingFileSink, ConcurrentWritersNeverMixLines) {
    TempDir dir;
    const std::string file = dir.file("system.log");
    auto sink = std::make_shared<RotatingFileSink>(file, 1 << 20, 5);
    sink->set_formatter(make_log_formatter());
    auto logger = std::make_shared<spdlog::logger>("root", sink);
    auto writer = [&](char c) {
        // Both threads write 300 lines each through the one shared sink.
        for (int i = 0; i < 300; ++i) logger->info("{}", std::string(50, c));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    const std::string log = read_file(file);
    // Counting whole 50-character runs that end in a newline shows every line arrived intact; an
    // interleaved write would split a run and lower the count.
    EXPECT_EQ(count_of(log, std::string(50, 'a') + "\n"), 300);
    EXPECT_EQ(count_of(log, std::string(50, 'b') + "\n"), 300);
}
