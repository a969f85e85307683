#pragma once
// Shared test fixtures: temporary folders, fresh databases, captured report lines, fixture SQL.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/logger.h"
#include "fixture_sql.h"
#include "store/db_manager.h"
#include "store/init_db.h"

namespace ergovant::testing {

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("ergovant-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A logger whose lines ("[level] text") can be read back.
struct CapturedLog {
    std::shared_ptr<std::ostringstream> out = std::make_shared<std::ostringstream>();
    Logger logger;
    explicit CapturedLog(const std::string& name = "test",
                         spdlog::level::level_enum level = spdlog::level::info) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out);
        sink->set_pattern("[%l] %v");
        logger = std::make_shared<spdlog::logger>(name, sink);
        logger->set_level(level);
    }
    std::string text() const { return out->str(); }
    // Whether this whole line was logged.
    bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }
    // How many times part occurs in the log.
    int count(const std::string& part) const {
        const std::string all = text();
        int n = 0;
        for (auto pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + 1)) ++n;
        return n;
    }
};

// Runs fn and returns the report lines it printed (print_line), each ended by a newline; they reach
// no stream meanwhile.
template <class Fn>
std::string capture_report(Fn&& fn) {
    auto text = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    const ReportSink previous = set_report_sink([text, mutex](std::string_view line) {
        std::lock_guard lock(*mutex);
        text->append(line);
        text->push_back('\n');
    });
    struct Restore {
        const ReportSink& previous;
        ~Restore() { set_report_sink(previous); }
    } restore{previous};
    fn();
    std::lock_guard lock(*mutex);
    return *text;
}

// A manager of its own on a new database file with the nine tables (report swallowed).
inline std::shared_ptr<DatabaseManager> make_test_db(const TempDir& dir,
                                                     const std::string& name = "test.db") {
    auto db = DatabaseManager::open_independent(dir.file(name));
    capture_report([&] { init_database(db); });
    return db;
}

}  // namespace ergovant::testing
