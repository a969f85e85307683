#pragma once
// Reading the program's log back: system.log and its rotated files system.log.1 ... .5 (the older
// the higher the number), split into records "2026-12-16 12:01:26 [WARNING] root - message".
//
// A line that does not have that form (a stack trace, the rest of a message with line breaks, a line
// cut short) belongs to the record above it and is kept in its text; only lines before the first
// record of all become records of their own, without time or level. Records are kept oldest first.
//
// Pure functions over files and texts; any thread. Reading 30 MB takes a few hundred milliseconds,
// so the window reads on a worker thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ergovant {

// The fields are views into the text that was read (LogRead::texts, which whoever keeps the entries
// keeps too): 30 MB of log are some 290,000 records, and four strings of their own each would cost
// three times the log itself in memory.
// The level words in rising order.
const std::vector<std::string>& log_levels();

struct LogEntry {
    std::string_view timestamp;  // "YYYY-MM-DD HH:MM:SS", empty for lines before the first record
    std::string_view logger;
    std::string_view message;  // continuation lines included, each after "\n"
    int level_rank = -1;       // 0 DEBUG ... 4 CRITICAL, -1 none
    // DEBUG, INFO, WARNING, ERROR, CRITICAL; empty for lines before the first record.
    std::string_view level() const {
        return level_rank >= 0 ? std::string_view(log_levels()[static_cast<std::size_t>(level_rank)])
                               : std::string_view{};
    }
};

// Texts that entries point into.
using LogTexts = std::vector<std::shared_ptr<const std::string>>;

// The rank of a level word in log_levels(), -1 for none.
int log_level_rank(std::string_view level);

// Where one read stopped, so that follow mode reads only what was added since.
struct LogPosition {
    std::uint64_t offset = 0;   // bytes of system.log read (whole lines only)
    std::uint64_t file_id = 0;  // identity of the file then (inode), to notice a rotation
};

struct LogRead {
    std::vector<LogEntry> entries;  // oldest first
    LogTexts texts;                 // what the entries point into: keep it as long as them
    LogPosition position;
    std::uint64_t bytes = 0;         // bytes read in all
    std::vector<std::string> files;  // files read, oldest first
};

class SystemLogReader {
public:
    static constexpr int MAX_ROTATED_FILES = 5;
    static constexpr std::uint64_t MAX_TOTAL_BYTES = 30ull * 1024 * 1024;

    // Appends the lines of text to entries (a line without the record form continues the last
    // entry); a last line without its line break is taken as well. The entries point into text, which
    // must outlive them; a continuation that cannot extend its entry in place (the entry lies in
    // another text) is joined into a new text added to `texts`.
    static void parse_into(std::string_view text, std::vector<LogEntry>& entries, LogTexts& texts);

    // Reads log_file's rotated files from the oldest, then log_file itself, up to MAX_TOTAL_BYTES
    // (the oldest bytes are left out first). Missing files are skipped. With rotated_files below
    // MAX_ROTATED_FILES only that many of the newest rotated files are read (0: the live file alone),
    // which gives the newest records in a fraction of the time.
    static LogRead read_all(const std::string& log_file, int rotated_files = MAX_ROTATED_FILES);

    // What log_file holds beyond position: the new entries (a continuation line at their start
    // extends `entries`' last entry). No value when the file was rotated or cut since, which calls
    // for read_all.
    static std::optional<LogRead> read_new(const std::string& log_file, const LogPosition& position,
                                           std::vector<LogEntry>& entries);
    // (The texts of the new entries, and of an extended last entry, are in the result's texts.)
};

// The filter of the log page: every condition given must hold.
struct LogFilter {
    int min_level_rank = -1;          // -1: every level (also lines without one)
    std::optional<std::string> from;  // timestamp >= from
    std::optional<std::string> to;    // timestamp < to
    std::optional<std::string> logger;
    std::optional<std::string> text;  // found in the message (exact bytes, ASCII case folded)
};

bool log_entry_matches(const LogEntry& entry, const LogFilter& filter);

}  // namespace ergovant
