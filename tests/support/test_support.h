#pragma once
// Shared test fixtures: temporary folders, fresh databases, captured standard output.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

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

// A manager of its own on a new database file with the nine tables (report swallowed).
inline std::shared_ptr<DatabaseManager> make_test_db(const TempDir& dir, const std::string& name = "test.db") {
    auto db = DatabaseManager::open_independent(dir.file(name));
    ::testing::internal::CaptureStdout();
    init_database(db);
    ::testing::internal::GetCapturedStdout();
    return db;
}

// Runs fn and returns what it printed on standard output.
template <class Fn>
std::string capture_stdout(Fn&& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace ergovant::testing
