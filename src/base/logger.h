#pragma once
// The program's one log: every record goes to standard error and to the size-rotated system.log,
// one line each: "2026-11-03 08:15:02 [INFO] root - 数据库初始化完成".
//
// setup_logger runs once on the main thread before other threads exist; after that, loggers may be
// used from any thread (records are written whole and flushed at once).
//
// Messages are written as given: pass a finished text (logger->info("{}", text) or a fmt::format
// result through log_info below) so that braces in data never act as format fields.

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ergovant {

using Logger = std::shared_ptr<spdlog::logger>;

inline constexpr std::size_t LOG_MAX_BYTES = 5'242'880;
inline constexpr std::size_t LOG_BACKUP_COUNT = 5;

// The root logger, set up on the first call with log_file (default LOG_FILE) and level (default
// LOG_LEVEL); every later call returns it unchanged and ignores its arguments.
Logger setup_logger(std::optional<std::string> log_file = std::nullopt,
                    std::optional<std::string> level = std::nullopt);
// The root logger on standard error only (a command that must create no file), unless logging was
// already set up.
Logger setup_console_logger(const std::string& level);
// The logger of that name (the same object for the same name), sharing the root's destinations.
// Before any set-up, loggers write warnings and worse to standard error only.
Logger get_logger(const std::string& name);

// "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL" in any case; anything else is info.
spdlog::level::level_enum parse_level_word(std::string_view word);

// The line layout of every destination.
std::unique_ptr<spdlog::formatter> make_log_formatter();

// Appends to a file and, when a record would make it exceed max_bytes, moves it to "<file>.1"
// (earlier backups move up by one, at most max_backups kept) and starts a fresh file.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws spdlog::spdlog_ex when the file cannot be opened.
    RotatingFileSink(std::string path, std::size_t max_bytes, std::size_t max_backups);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void rotate();

    std::string path_;
    std::size_t max_bytes_;
    std::size_t max_backups_;
    std::size_t current_size_ = 0;
    spdlog::details::file_helper file_;
};

namespace detail {
// Forgets the set-up so a test can run setup_logger afresh. Not for the program.
void reset_logging_for_tests();
// Makes setup_logger() without a path log into this file instead of LOG_FILE, so test programs
// never create the program's own data folder. Not for the program.
void set_default_log_file_for_tests(std::string path);
}  // namespace detail

}  // namespace ergovant
