/*
 * Sets up logging once per process. setup_logger or setup_console_logger builds a shared list of
 * sinks (a size-rotated file when a path is given, then standard error) and a root logger.
 * get_logger then hands out cached named loggers over those same sinks. Every record is formatted
 * by LineFormatter and flushed at once. All state lives in one function-local LogState, and the
 * detail functions let tests point at a file or start over.
 */
#include "base/logger.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "base/config.h"
#include "base/console.h"

namespace ergovant {
namespace {

// Trace and debug share the word DEBUG; any other level reads as INFO.
std::string_view level_word(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "INFO";
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // Local time to the whole second, then the level in brackets, the logger name, a dash and
        // the message, ended by a newline.
        const std::time_t t = spdlog::log_clock::to_time_t(msg.time);
        std::tm tm{};
        localtime_r(&t, &tm);
        fmt::format_to(std::back_inserter(dest), "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} [{}] {} - ",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       level_word(msg.level),
                       std::string_view(msg.logger_name.data(), msg.logger_name.size()));
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    // spdlog asks for a copy for each sink; the formatter holds no state, so a fresh one serves.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct LogState {
    std::mutex mutex;  // guards the cache; set-up itself runs before other threads exist
    bool initialised = false;
    Logger root;
    std::vector<spdlog::sink_ptr> sinks;
    // The level given to every sink and logger; loggers made later take it from here.
    spdlog::level::level_enum level = spdlog::level::info;
    // Named loggers by name, so a second request for a name returns the same logger.
    std::map<std::string, Logger, std::less<>> cache;
};

std::optional<std::string>& default_log_file_override() {
    static std::optional<std::string> path;
    return path;
}

LogState& state() {
    static LogState s;
    return s;
}

}  // namespace

// Case-insensitive. WARN and FATAL are accepted as aliases, and any other word, an empty one
// included, falls back to info.
spdlog::level::level_enum parse_level_word(std::string_view word) {
    std::string upper(word);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "DEBUG") return spdlog::level::debug;
    if (upper == "INFO") return spdlog::level::info;
    if (upper == "WARNING" || upper == "WARN") return spdlog::level::warn;
    if (upper == "ERROR") return spdlog::level::err;
    if (upper == "CRITICAL" || upper == "FATAL") return spdlog::level::critical;
    return spdlog::level::info;
}

std::unique_ptr<spdlog::formatter> make_log_formatter() { return std::make_unique<LineFormatter>(); }

RotatingFileSink::RotatingFileSink(std::string path, std::size_t max_bytes, std::size_t max_backups)
    : path_(std::move(path)), max_bytes_(max_bytes), max_backups_(max_backups) {
    // Opened without truncating, so an existing log is appended to and its size counts toward the
    // next rotation.
    file_.open(path_, false);
    current_size_ = file_.size();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // A record larger than the limit on its own still goes into a file of its own.
    if (current_size_ > 0 && current_size_ + formatted.size() > max_bytes_) rotate();
    file_.write(formatted);
    // Flushing after each record keeps the file current with what has been logged.
    file_.flush();
    current_size_ += formatted.size();
}

void RotatingFileSink::flush_() { file_.flush(); }

void RotatingFileSink::rotate() {
    namespace fs = std::filesystem;
    file_.close();
    std::error_code ec;
    // With three backups, .3 is removed, .2 becomes .3, .1 becomes .2 and the live file becomes
    // .1. Failures are ignored through ec.
    if (max_backups_ > 0) {
        fs::remove(path_ + "." + std::to_string(max_backups_), ec);
        for (std::size_t i = max_backups_; i > 1; --i) {
            const std::string from = path_ + "." + std::to_string(i - 1);
            if (fs::exists(from, ec)) fs::rename(from, path_ + "." + std::to_string(i), ec);
        }
        fs::rename(path_, path_ + ".1", ec);
    }
    // Reopened truncating: when max_backups_ is 0 nothing was renamed, so this empties the current
    // file.
    file_.open(path_, true);
    current_size_ = 0;
}

namespace {
// Declared ahead because the set-up functions below call it before its definition.
Logger install(LogState& s, const std::string& level, const std::string* file);
}  // namespace

Logger setup_logger(std::optional<std::string> log_file, std::optional<std::string> level) {
    LogState& s = state();
    // Once set up, later calls return the existing root and ignore their arguments.
    if (s.initialised) return s.root;

    const auto& fallback = default_log_file_override();
    // Path priority: the argument, then the test override, then the configured log file.
    const std::string file = log_file ? *log_file : fallback ? *fallback : config::LOG_FILE();
    std::error_code ec;
    const auto log_dir = std::filesystem::absolute(file, ec).parent_path();
    if (!std::filesystem::exists(log_dir, ec)) {
        std::filesystem::create_directories(log_dir, ec);
        // A directory that cannot be made only prints a warning. If the file then cannot be
        // opened, install falls back to standard error alone.
        if (ec)
            print_line(fmt::format("[logger] 警告：无法创建日志目录 {}: {}", log_dir.string(), ec.message()));
    }
    return install(s, level.value_or(std::string(config::LOG_LEVEL)), &file);
}

Logger setup_console_logger(const std::string& level) {
    LogState& s = state();
    if (s.initialised) return s.root;
    return install(s, level, nullptr);
}

namespace {

Logger install(LogState& s, const std::string& level, const std::string* file) {
    s.level = parse_level_word(level);
    s.sinks.clear();
    if (file) {
        try {
            auto sink = std::make_shared<RotatingFileSink>(*file, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
            s.sinks.push_back(std::move(sink));
        } catch (const std::exception& e) {
            print_line(fmt::format("[logger] 警告：无法创建文件日志处理器 {}: {}", *file, e.what()));
        }
    }
    // Standard error is always added, after the file sink when there is one.
    s.sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    for (auto& sink : s.sinks) {
        // Each sink gets its own formatter instance.
        sink->set_formatter(make_log_formatter());
        sink->set_level(s.level);
    }
    s.root = std::make_shared<spdlog::logger>("root", s.sinks.begin(), s.sinks.end());
    s.root->set_level(s.level);
    // Trace is the lowest level, so every record is flushed.
    s.root->flush_on(spdlog::level::trace);
    {
        std::lock_guard lock(s.mutex);
        s.cache["root"] = s.root;
    }
    s.initialised = true;
    return s.root;
}

}  // namespace

Logger get_logger(const std::string& name) {
    LogState& s = state();
    // Logging is set up by the entry that runs (window, seed, init-db: the log file; a report:
    // standard error only). A logger asked for before that writes warnings to standard error and
    // creates no file; a test program's sandbox file stands in for the set-up it did not make.
    if (!s.initialised) {
        if (default_log_file_override())
            setup_logger();
        else
            setup_console_logger("WARNING");
    }
    std::lock_guard lock(s.mutex);
    // A logger is made once per name and keeps the level in force when it was made.
    if (auto it = s.cache.find(name); it != s.cache.end()) return it->second;
    // Every named logger writes to the same sinks as root.
    auto logger = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
    logger->set_level(s.level);
    logger->flush_on(spdlog::level::trace);
    s.cache.emplace(name, logger);
    return logger;
}

namespace detail {
void set_default_log_file_for_tests(std::string path) { default_log_file_override() = std::move(path); }

// Clears the cache, so the next get_logger or set-up call builds the sinks again. The test file
// override stays set.
void reset_logging_for_tests() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.initialised = false;
    s.root.reset();
    s.sinks.clear();
    s.cache.clear();
}
}  // namespace detail

}  // namespace ergovant
