#include "store/open_existing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "store/db_manager.h"
#include "store/init_db.h"

namespace ergovant {

namespace {

// A headless command waits a little less than the window: the window's own collector holds the
// write lock only for a moment every 30 s.
constexpr int kCommandLockWaitMs = 5'000;
// The window's start-up, seed and init-db: long enough for another program's short transaction,
// short enough that a forgotten lock is named instead of looking like a hang.
constexpr int kProgramLockWaitMs = 10'000;

}  // namespace

OpenPolicy OpenPolicy::report() { return {false, kCommandLockWaitMs, true, false}; }
OpenPolicy OpenPolicy::import() { return {true, kCommandLockWaitMs, true, false}; }
OpenPolicy OpenPolicy::backup() { return {false, kCommandLockWaitMs, true, false}; }
OpenPolicy OpenPolicy::window() { return {true, kProgramLockWaitMs, false, true}; }
OpenPolicy OpenPolicy::tool() { return {true, kProgramLockWaitMs, false, true}; }

bool has_sqlite_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[16] = {};
    in.read(header, sizeof header);
    if (in.gcount() == 0) return true;  // an empty file is an empty database
    return in.gcount() == 16 && std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16);
}

std::string check_database(DatabaseManager& db, const OpenPolicy& policy) {
    // A damaged, locked or unwritable file is named for what it is, after a bounded wait for
    // another program's lock, instead of hanging at the first statement or reading as "no tables".
    if (const auto failure = db.probe(policy.write, policy.lock_wait_ms))
        return describe_failure(*failure, db.get_db_path());
    db.set_busy_timeout(policy.lock_wait_ms);
    return {};
}

OpenedDatabase open_existing(const std::string& path, const OpenPolicy& policy) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!policy.create_missing && !fs::exists(path, ec))
        return {nullptr, fmt::format("数据库文件不存在：{}", path)};
    // A file named to a command that only uses existing ones must look like a database before
    // SQLite opens it; the program's own file (and what stands in its place) is left to the probe.
    if (!policy.create_missing && (!fs::is_regular_file(path, ec) || !has_sqlite_header(path)))
        return {nullptr, fmt::format("不是 SQLite 数据库文件：{}", path)};
    auto db = DatabaseManager::open_independent(path, policy.keep_journal_mode);
    if (std::string failure = check_database(*db, policy); !failure.empty())
        return {nullptr, std::move(failure)};
    return {std::move(db), {}};
}

std::string missing_schema(DatabaseManager& db, const std::vector<std::string>& tables) {
    const std::string path = db.get_db_path();
    for (const auto& table : tables)
        if (!db.read_unit([&](Unit& u) { return u.table_exists(table); }).value_or(false))
            return fmt::format("数据库 {} 缺少数据表：{}", path, table);
    if (const auto missing = missing_columns(db, tables); !missing.empty())
        return fmt::format("数据库 {} 缺少数据列：{}", path, fmt::join(missing, "、"));
    return {};
}

}  // namespace ergovant
