/*
 * Checks the system log reader on real files. read_all gathers the numbered rotated files and the
 * live file into one list of entries, read_new continues from the position a read returned, and a
 * size cap limits how much old history is read. A line of the form timestamp, bracketed level,
 * logger, dash, message starts a record, and any other line joins the record before it, even
 * across files. An unfinished last line of the live file is held back until it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/system_log.h"
#include "test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

// Binary mode writes the text byte for byte, so the exact newlines and missing final newlines the
// tests set up reach the reader unchanged.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Reduces entries to their messages so a whole read can be compared in one expectation.
std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.emplace_back(e.message);
    return out;
}

TEST(SystemLog, RotatedFilesOldestFirstWithContinuationLinesKept) {
    TempDir dir;
    const std::string log = dir.file("system.log");
    // .2 is the oldest. Its first line has no record form and nothing above it: it stands alone.
    write_file(log + ".2",
               "stray start\n"
               "2026-12-16 10:00:00 [INFO] root - 启动\n"
               "2026-12-16 10:00:01 [ERROR] root - 异常\n"
               "Traceback line 1\n"
               "  line 2\n");
    // A rotated file starting with a continuation: it belongs to the last record of .2.
    write_file(log + ".1",
               "  line 3\n"
               "2026-12-16 10:05:00 [WARNING] collector - 慢\n"
               "2026-12-16 10:05:0");  // cut short by a crash
    write_file(log,
               "2026-12-16 11:00:00 [DEBUG] db - 查询\n"
               "2026-12-16 11:00:01 [CRITICAL] root - 停止\n"
               "2026-12-16 11:00:02 [INFO] root - 半行");  // still being written
    const LogRead read = SystemLogReader::read_all(log);
    EXPECT_EQ(messages(read.entries),
              (std::vector<std::string>{"stray start", "启动", "异常\nTraceback line 1\n  line 2\n  line 3",
                                        "慢\n2026-12-16 10:05:0", "查询", "停止"}));
    // -1 marks an entry that has no parsed level.
    EXPECT_EQ(read.entries[0].level_rank, -1);
    EXPECT_EQ(read.entries[2].level(), "ERROR");
    EXPECT_EQ(read.entries[3].logger, "collector");
    EXPECT_EQ(read.entries[5].timestamp, "2026-12-16 11:00:01");
    EXPECT_EQ(read.files.size(), 3u);

    // Follow: the half line completes, and a continuation of it arrives with a new record.
    std::vector<LogEntry> entries = read.entries;
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "行\n    at frame\n2026-12-16 11:00:03 [WARNING] root - 新\n";
    }
    // read.position stops before the held-back half line, so the appended 行 completes it to 半行行
    // and the indented line joins it as a continuation.
    const auto more = SystemLogReader::read_new(log, read.position, entries);
    ASSERT_TRUE(more);
    EXPECT_EQ(messages(more->entries), (std::vector<std::string>{"半行行\n    at frame", "新"}));

    // A rotation (the file replaced by a new one) asks for a full read.
    std::filesystem::rename(log, log + ".x");
    write_file(log, "2026-12-16 12:00:00 [INFO] root - 新文件\n");
    // An empty result, not an error entry, tells the caller to start again with read_all.
    EXPECT_FALSE(SystemLogReader::read_new(log, more->position, entries));
}

TEST(SystemLog, FiltersByLevelTimeLoggerAndText) {
    std::vector<LogEntry> e;
    LogTexts texts;
    SystemLogReader::parse_into(
        "2026-12-16 10:00:00 [DEBUG] db - select\n"
        "2026-12-16 10:00:01 [INFO] Collector - 采集完成\n"
        "2026-12-17 09:00:00 [ERROR] root - Disk FULL\n",
        e, texts);
    ASSERT_EQ(e.size(), 3u);
    struct Case {
        LogFilter filter;
        std::vector<bool> expected;
    };
    auto with = [](auto set) {
        LogFilter f;
        set(f);
        return f;
    };
    // The level cases place DEBUG below rank 1 and ERROR at rank 3 or more. Logger and text match
    // regardless of case, and text matches any part of the message, Chinese included.
    const std::vector<Case> cases = {
        {LogFilter{}, {true, true, true}},
        {with([](LogFilter& f) { f.min_level_rank = 1; }), {false, true, true}},
        {with([](LogFilter& f) { f.min_level_rank = 3; }), {false, false, true}},
        {with([](LogFilter& f) { f.from = "2026-12-17 00:00:00"; }), {false, false, true}},
        {with([](LogFilter& f) { f.to = "2026-12-17 00:00:00"; }), {true, true, false}},
        {with([](LogFilter& f) { f.logger = "collector"; }), {false, true, false}},
        {with([](LogFilter& f) { f.text = "disk full"; }), {false, false, true}},
        {with([](LogFilter& f) { f.text = "采集"; }), {false, true, false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t k = 0; k < e.size(); ++k)
            EXPECT_EQ(log_entry_matches(e[k], cases[i].filter), cases[i].expected[k]) << i << " " << k;
}

TEST(SystemLog, KeepsTheNewestThirtyMegabytes) {
    TempDir dir;
    const std::string log = dir.file("system.log");
    const std::string line = "2026-12-16 10:00:00 [INFO] root - " + std::string(990, 'x') + "\n";  // 1 KB
    std::string eight_mb;
    for (int i = 0; i < 8 * 1024; ++i) eight_mb += line;
    for (int i = 1; i <= 5; ++i) write_file(log + "." + std::to_string(i), eight_mb);
    write_file(log, "2026-12-16 11:00:00 [INFO] root - newest\n");
    const LogRead read = SystemLogReader::read_all(log);
    EXPECT_LE(read.bytes, SystemLogReader::MAX_TOTAL_BYTES);
    // Each line is 1025 bytes: 34 before the x run, 990 x and a newline. Ending within 2048 bytes
    // under the cap means no more than about two lines' worth of room is left unused.
    EXPECT_GT(read.bytes, SystemLogReader::MAX_TOTAL_BYTES - 2048);
    EXPECT_EQ(read.entries.back().message, "newest");
    EXPECT_EQ(read.files.back(), log);
    EXPECT_EQ(read.files.front(), log + ".4");  // .5 lies wholly beyond the limit
}

}  // namespace
