#include "store/db_manager.h"

#include <sqlite3.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

namespace ergovant {

std::recursive_mutex DatabaseManager::instance_lock_;
std::shared_ptr<DatabaseManager> DatabaseManager::instance_;

namespace {

// Rows the statement itself changed, not those its triggers changed (the hourly roll-ups): the
// count callers expect of an INSERT, UPDATE or DELETE. A statement that changed nothing (or a
// schema statement) leaves the total unmoved and counts 0.
std::int64_t rows_changed(sqlite3* db, sqlite3_int64 total_before) {
    return sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
}

constexpr std::size_t kStatementCacheLimit = 128;

constexpr std::array<std::string_view, 9> kTables = {"devices",        "energy_data",       "pue_records",
                                                     "carbon_records", "electricity_price", "energy_strategy",
                                                     "alarm_records",  "system_config",     "operation_logs"};

bool only_blanks_or_comments(const char* tail) {
    if (!tail) return true;
    std::string_view rest(tail);
    std::size_t i = 0;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
            ++i;
        } else if (rest.substr(i, 2) == "--") {
            const auto nl = rest.find('\n', i);
            i = nl == std::string_view::npos ? rest.size() : nl + 1;
        } else if (rest.substr(i, 2) == "/*") {
            const auto end = rest.find("*/", i + 2);
            i = end == std::string_view::npos ? rest.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int64_t DatabaseManager::step_to_done(sqlite3* db, sqlite3_stmt* stmt) {
    const auto before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The message and code first: the reset would replace them with its own.
        StatementError error{sqlite3_errmsg(db), sqlite3_errcode(db)};
        sqlite3_reset(stmt);
        throw error;
    }
    return rows_changed(db, before);
}

std::shared_ptr<DatabaseManager> DatabaseManager::create(std::optional<std::string> db_path) {
    std::lock_guard lock(instance_lock_);
    if (!instance_) {
        instance_ = std::shared_ptr<DatabaseManager>(new DatabaseManager(std::move(db_path)));
        return instance_;
    }
    std::lock_guard op(instance_->op_lock_);
    if (db_path && !instance_->db_path_) instance_->db_path_ = db_path;
    return instance_;
}

std::shared_ptr<DatabaseManager> DatabaseManager::open_independent(std::string db_path,
                                                                   bool keep_journal_mode) {
    std::shared_ptr<DatabaseManager> db(new DatabaseManager(std::move(db_path)));
    db->keep_journal_mode_ = keep_journal_mode;
    return db;
}

DatabaseManager::DatabaseManager(std::optional<std::string> db_path) : db_path_(std::move(db_path)) {
#ifdef __GLIBC__
    // Every savepoint (one per device in a collection cycle) takes SQLite's 64 KB statement journal
    // from the top of the heap and gives it back at its release; glibc then handed the top back to
    // the system whenever more than 128 KB lay free there, a system call and a flush of the address
    // translations per device that tripled the CPU time of a cycle. A megabyte of slack kept at the
    // top ends that.
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TOP_PAD, 1 << 20); });
#endif
}

DatabaseManager::~DatabaseManager() {
    std::lock_guard lock(op_lock_);
    finalize_statements();
    if (connection_) sqlite3_close_v2(connection_);
}

sqlite3* DatabaseManager::get_connection() {
    std::lock_guard lock(op_lock_);
    if (connection_ && !closed_) return connection_;
    if (!db_path_) {
        last_failure_.emplace("connect", "未设置数据库路径", SQLITE_CANTOPEN);
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(db_path_->c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        last_failure_.emplace("connect", msg, rc & 0xff);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_handler(db, &DatabaseManager::on_busy, this);
    char* err = nullptr;
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &err) != SQLITE_OK) {
        last_failure_.emplace("connect", err ? err : "PRAGMA foreign_keys", sqlite3_errcode(db) & 0xff);
        sqlite3_free(err);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Write-ahead logging with normal syncing: a commit no longer waits for the disk twice, which
    // took a collection cycle of 40 single-row commits from over a second to a few milliseconds on
    // this hardware, and lets a reader (the report command) work beside the running program. A
    // crash can lose the newest commits but never corrupts the file. Where WAL cannot be used (a
    // read-only medium) the default journal stays; that is no failure.
    if (!keep_journal_mode_) sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // Up to 32 MiB of pages kept in memory (taken only as they are read) instead of SQLite's 2 MB:
    // the last hour or two of a thousand devices' readings is 10 to 15 MB, and with the small cache
    // every refresh read it again through the file system. Not more: the window keeps one such
    // connection for itself and one for the collector, and its memory has a budget.
    sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    connection_ = db;
    closed_ = false;
    return connection_;
}

sqlite3_stmt* DatabaseManager::prepare(sqlite3* db, std::string_view sql) {
    const std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, key.c_str(), static_cast<int>(key.size()), &stmt, &tail) != SQLITE_OK) {
        throw StatementError{sqlite3_errmsg(db), sqlite3_errcode(db)};
    }
    if (!stmt) throw StatementError{"empty statement"};
    if (!only_blanks_or_comments(tail)) {
        sqlite3_finalize(stmt);
        throw StatementError{"You can only execute one statement at a time."};
    }
    if (statements_.size() >= kStatementCacheLimit) finalize_statements();
    statements_.emplace(key, stmt);
    return stmt;
}

void DatabaseManager::bind(sqlite3* db, sqlite3_stmt* stmt, const Params* params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    const int supplied = params ? static_cast<int>(params->size()) : 0;
    if (expected != supplied) {
        throw StatementError{
            fmt::format("Incorrect number of bindings supplied. The current statement uses {}, and there are "
                        "{} supplied.",
                        expected, supplied)};
    }
    for (int i = 0; i < supplied; ++i) {
        const Value& v = (*params)[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(stmt, i + 1, *n);
        else if (const auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        else if (const auto* s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(stmt, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(stmt, i + 1);
        if (rc != SQLITE_OK) throw StatementError{sqlite3_errmsg(db), sqlite3_errcode(db)};
    }
}

Row DatabaseManager::read_row(sqlite3_stmt* stmt, Row::Columns& columns) {
    const int n = sqlite3_column_count(stmt);
    if (!columns) {
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            names->emplace_back(name ? name : "");
        }
        columns = std::move(names);
    }
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
                break;
            case SQLITE_FLOAT:
                values.emplace_back(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_NULL:
                values.emplace_back();
                break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const int len = sqlite3_column_bytes(stmt, i);
                values.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(len)));
            }
        }
    }
    return Row(columns, std::move(values));
}

void DatabaseManager::set_busy_timeout(int milliseconds, bool back_off) {
    std::lock_guard lock(op_lock_);
    busy_timeout_ms_ = milliseconds;
    back_off_ = back_off;
}

// Called by SQLite while another connection holds the lock a statement needs: waits in growing
// steps until the manager's timeout is spent. With back-off, a wait that ran out makes the
// statements of the next second fail at once: a page whose refresh runs a dozen statements then
// costs the window one wait, not a dozen.
int DatabaseManager::on_busy(void* self, int attempt) {
    auto& m = *static_cast<DatabaseManager*>(self);
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (attempt == 0) {
        if (m.back_off_ && now < m.busy_until_) return 0;
        m.busy_started_ = now;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - m.busy_started_).count();
    if (waited >= m.busy_timeout_ms_) {
        if (m.back_off_) m.busy_until_ = now + std::chrono::seconds(1);
        return 0;
    }
    static constexpr int kSteps[] = {1, 2, 5, 10, 20, 50, 100};
    const int step = kSteps[std::min<std::size_t>(static_cast<std::size_t>(attempt), std::size(kSteps) - 1)];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(step, m.busy_timeout_ms_ - waited)));
    return 1;
}

std::optional<DatabaseError> DatabaseManager::probe(bool write, int waits_ms) {
    std::lock_guard lock(op_lock_);
    if (!db_path_) return DatabaseError("probe", "未设置数据库路径", SQLITE_CANTOPEN);
    sqlite3* db = nullptr;
    // The probe says nothing itself; its caller explains.
    if (!connection_ || closed_) {
        const int rc =
            sqlite3_open_v2(db_path_->c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            DatabaseError e("probe", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xff);
            sqlite3_close_v2(db);
            return e;
        }
    } else {
        db = connection_;
    }
    sqlite3_busy_timeout(db, waits_ms);
    std::optional<DatabaseError> failure;
    const auto run = [&](const char* sql) {
        if (failure) return;
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            failure.emplace("probe", err ? err : sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff, sql);
        }
        sqlite3_free(err);
    };
    run("SELECT COUNT(*) FROM sqlite_master");
    if (write && !failure) {
        // Taking the write lock is not enough to learn that nothing can be written (a read-only
        // file, a full disk): write the header's user version back unchanged, then roll back.
        run("BEGIN IMMEDIATE");
        const bool began = !failure;
        if (began) {
            sqlite3_stmt* stmt = nullptr;
            int version = 0;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                version = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
            run(fmt::format("PRAGMA user_version = {}", version).c_str());
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    if (db == connection_)
        sqlite3_busy_handler(db, &DatabaseManager::on_busy, this);
    else
        sqlite3_close_v2(db);
    return failure;
}

std::string describe_failure(const DatabaseError& failure, const std::string& path) {
    switch (failure.code()) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return fmt::format(
                "数据库文件已损坏：{}（{}）。请从备份恢复，或移走该文件后重新运行 ergovant init-db", path,
                failure.message());
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return fmt::format("数据库被其他程序占用：{}。请关闭正在使用它的程序后重试", path);
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return fmt::format("没有权限读写数据库文件或其所在目录：{}（{}）。请检查文件和目录的权限", path,
                               failure.message());
        case SQLITE_CONSTRAINT:
            return fmt::format("数据库拒绝了这次写入：{}（{}）", path, failure.message());
        case SQLITE_FULL:
            return fmt::format("磁盘空间不足，无法写入数据库：{}。请清理磁盘空间后重试", path);
        case SQLITE_IOERR:
            return fmt::format("读写数据库文件时发生磁盘错误：{}（{}）", path, failure.message());
        default:
            return fmt::format("无法使用数据库 {}：{}", path, failure.message());
    }
}

bool DatabaseManager::set_reference_checks(bool on) {
    sqlite3* db = get_connection();
    if (!db) return false;  // get_connection kept why
    if (unit_depth_ > 0 || !sqlite3_get_autocommit(db)) {
        last_failure_.emplace("foreign_keys", "事务进行中，无法切换外键检查", SQLITE_MISUSE);
        return false;
    }
    sqlite3_exec(db, on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF", nullptr, nullptr,
                 nullptr);
    return true;
}

std::optional<Unit> DatabaseManager::open_unit(bool write) {
    sqlite3* db = get_connection();
    if (!db) return std::nullopt;  // get_connection kept why
    // A unit inside another (or inside a transaction opened with begin_transaction) is a savepoint
    // of it: its failure undoes only its own changes.
    const bool nested = unit_depth_ > 0 || !sqlite3_get_autocommit(db);
    const std::string sql = nested ? fmt::format("SAVEPOINT unit_{}", unit_depth_)
                                   : std::string(write ? "BEGIN IMMEDIATE" : "BEGIN");
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        last_failure_.emplace("begin", err ? err : sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff, sql);
        sqlite3_free(err);
        return std::nullopt;
    }
    ++unit_depth_;
    Unit unit(*this, db, write);
    unit.nested_ = nested;
    unit.failures_at_open_ = statement_failures_;
    return std::optional<Unit>(std::move(unit));
}

bool DatabaseManager::close_unit(Unit& unit) {
    if (statement_failures_ != unit.failures_at_open_) {
        // A statement failed and the function went on: what it wrote is not whole.
        const DatabaseError failure = last_failure_.value_or(DatabaseError("commit", "单元内有语句失败", 0));
        abandon_unit(unit, &failure);
        return false;
    }
    --unit_depth_;
    const std::string sql = unit.nested_ ? fmt::format("RELEASE unit_{}", unit_depth_) : "COMMIT";
    char* err = nullptr;
    if (sqlite3_exec(unit.db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        last_failure_.emplace("commit", err ? err : sqlite3_errmsg(unit.db_),
                              sqlite3_errcode(unit.db_) & 0xff, sql);
        sqlite3_free(err);
        ++unit_depth_;
        abandon_unit(unit, nullptr);
        return false;
    }
    return true;
}

void DatabaseManager::abandon_unit(Unit& unit, const DatabaseError* failure) {
    --unit_depth_;
    if (unit.nested_) {
        const auto name = fmt::format("unit_{}", unit_depth_);
        sqlite3_exec(unit.db_, fmt::format("ROLLBACK TO {0}; RELEASE {0}", name).c_str(), nullptr, nullptr,
                     nullptr);
    } else if (!sqlite3_get_autocommit(unit.db_)) {
        sqlite3_exec(unit.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (failure) last_failure_ = *failure;
    // A nested unit's failure is told to its caller by the result; the outer unit may go on.
    if (unit.nested_) statement_failures_ = unit.failures_at_open_;
}

std::optional<DatabaseError> DatabaseManager::last_failure() const {
    std::lock_guard lock(op_lock_);
    return last_failure_;
}

void DatabaseManager::note_failure(const DatabaseError& e) {
    std::lock_guard lock(op_lock_);
    last_failure_ = e;
}

void DatabaseManager::finalize_statements() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
}

void DatabaseManager::close() {
    std::lock_guard lock(op_lock_);
    if (!connection_) return;
    if (!sqlite3_get_autocommit(connection_)) sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr);
    finalize_statements();
    if (sqlite3_close(connection_) != SQLITE_OK) {
        last_failure_.emplace("close", sqlite3_errmsg(connection_), sqlite3_errcode(connection_) & 0xff);
        sqlite3_close_v2(connection_);
    }
    connection_ = nullptr;
    closed_ = true;
}

std::optional<std::string> DatabaseManager::set_pragma(std::string_view pragma) {
    std::lock_guard lock(op_lock_);
    sqlite3* db = get_connection();
    if (!db) return std::nullopt;
    if (unit_depth_ > 0 || !sqlite3_get_autocommit(db)) {
        last_failure_.emplace("pragma", "事务进行中，无法设置连接参数", SQLITE_MISUSE, std::string(pragma));
        return std::nullopt;
    }
    if (pragma.substr(0, 7) != "PRAGMA ") {
        last_failure_.emplace("pragma", "不是 PRAGMA 语句", SQLITE_MISUSE, std::string(pragma));
        return std::nullopt;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, pragma.data(), static_cast<int>(pragma.size()), &stmt, &tail) != SQLITE_OK ||
        !stmt || !only_blanks_or_comments(tail)) {
        last_failure_.emplace("pragma", sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff, std::string(pragma));
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::string answer;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (const auto* text = sqlite3_column_text(stmt, 0)) answer = reinterpret_cast<const char*>(text);
    if (rc != SQLITE_DONE) {
        last_failure_.emplace("pragma", sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff, std::string(pragma));
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    sqlite3_finalize(stmt);
    return answer;
}

std::optional<CheckpointResult> DatabaseManager::checkpoint() {
    std::lock_guard lock(op_lock_);
    sqlite3* db = get_connection();
    if (!db) return std::nullopt;
    if (unit_depth_ > 0 || !sqlite3_get_autocommit(db)) {
        last_failure_.emplace("checkpoint", "事务进行中，无法执行检查点", SQLITE_MISUSE);
        return std::nullopt;
    }
    CheckpointResult result;
    int log = 0;
    int moved = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &moved);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        last_failure_.emplace("checkpoint", sqlite3_errmsg(db), rc & 0xff);
        return std::nullopt;
    }
    result.busy = rc == SQLITE_BUSY;
    result.wal_frames = std::max(0, log);
    result.checkpointed_frames = std::max(0, moved);
    return result;
}

std::string DatabaseManager::get_db_path() const {
    std::lock_guard lock(op_lock_);
    return db_path_.value_or("");
}

bool DatabaseManager::is_closed() const {
    std::lock_guard lock(op_lock_);
    return closed_;
}

std::int64_t DatabaseManager::get_table_count(std::string_view table_name) {
    bool known = false;
    for (auto t : kTables) known = known || t == table_name;
    if (!known) return -1;
    // The name is one of the fixed table names above, never outside text.
    const auto count =
        read_unit([&](Unit& u) { return u.integer(fmt::format("SELECT COUNT(*) FROM {}", table_name)); });
    return count.value_or(-1);
}

}  // namespace ergovant
