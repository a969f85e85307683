/*
 * Runs statements for a unit of work over SQLite. Unit queries and writes through the manager's
 * cache of prepared statements, while Cursor and Statement own statements prepared outside that
 * cache, so they stay open while other statements run. Every failure becomes a DatabaseError
 * carrying the operation, SQLite's primary code, the SQL and a rendering of the bound values, and
 * is counted against the manager before it propagates; savepoint is the one path that takes that
 * count back.
 */
#include "store/unit.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "store/db_manager.h"

namespace ergovant {

DatabaseError::DatabaseError(std::string operation, std::string message, int code, std::string sql,
                             std::optional<std::string> params)
    : std::runtime_error(message),
      operation_(std::move(operation)),
      message_(std::move(message)),
      code_(code),
      sql_(std::move(sql)),
      params_(std::move(params)) {}

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view operation, std::string_view sql, const Params* params) {
    // The mask keeps the primary result code, because SQLite's extended codes carry their primary
    // code in the low byte.
    throw DatabaseError(std::string(operation), sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff,
                        std::string(sql),
                        params ? std::optional<std::string>(params_repr(*params)) : std::nullopt);
}

// A statement of its own, outside the manager's cache: cursors and batch statements stay open
// while other statements run, and the cache may finalize what it holds at any new statement.
sqlite3_stmt* prepare_own(sqlite3* db, std::string_view sql, std::string_view operation) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
        fail(db, operation, sql, nullptr);
    // sqlite3_prepare_v2 succeeds with a null statement for text holding only whitespace or
    // comments; that case is refused here, so no later step is handed a null statement.
    if (!stmt) throw DatabaseError(std::string(operation), "empty statement", 0, std::string(sql));
    return stmt;
}

}  // namespace

// ---- Cursor -------------------------------------------------------------------------------------

Cursor::Cursor(DatabaseManager& manager, sqlite3* db, sqlite3_stmt* stmt, std::string_view sql)
    : manager_(manager), db_(db), stmt_(stmt), sql_(sql) {}
Cursor::Cursor(Cursor&& other) noexcept
    : manager_(other.manager_), db_(other.db_), stmt_(other.stmt_), sql_(other.sql_) {
    // The moved-from cursor then finalizes a null pointer, which SQLite treats as a no-op, so only
    // one owner finalizes the statement.
    other.stmt_ = nullptr;
}
Cursor::~Cursor() { sqlite3_finalize(stmt_); }

bool Cursor::next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail always throws; the catch only counts the failure against the manager and rethrows it
    // unchanged.
    try {
        fail(db_, "query", sqlite3_sql(stmt_), nullptr);
    } catch (const DatabaseError& e) {
        manager_.count_failure(e);
        throw;
    }
}

bool Cursor::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Cursor::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Cursor::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string_view Cursor::text_view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column yields a null pointer, read as an empty view; the byte count is taken after
    // the text call, so it measures the UTF-8 form just produced.
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}
std::string Cursor::text(int column) const { return std::string(text_view(column)); }
Value Cursor::value(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, column));
        case SQLITE_NULL:
            return Value();
        // Text and blob columns both come back as text.
        default:
            return Value(text(column));
    }
}

// ---- Statement ----------------------------------------------------------------------------------

Statement::Statement(DatabaseManager& manager, sqlite3* db, sqlite3_stmt* stmt, std::string sql)
    : manager_(manager), db_(db), stmt_(stmt), sql_(std::move(sql)) {}
Statement::Statement(Statement&& other) noexcept
    : manager_(other.manager_), db_(other.db_), stmt_(other.stmt_), sql_(std::move(other.sql_)) {
    other.stmt_ = nullptr;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

std::int64_t Statement::run(const Params& params) {
    // Every run starts from a reset statement with all bindings cleared to NULL, so values from
    // the previous run cannot carry into this one.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    try {
        Unit::bind_values(db_, stmt_, params, "execute", sql_);
        try {
            return DatabaseManager::step_to_done(db_, stmt_);
        } catch (const DatabaseManager::StatementError& e) {
            // The manager's step error is given the statement and its values here, then counted by
            // the outer catch, in the same way as a binding failure.
            throw DatabaseError("execute", e.message, e.code & 0xff, sql_, params_repr(params));
        }
    } catch (const DatabaseError& e) {
        manager_.count_failure(e);
        throw;
    }
}

// ---- Unit ---------------------------------------------------------------------------------------

// The manager's binding, its failure turned into the unit's error with the statement and values.
void Unit::bind_values(sqlite3* db, sqlite3_stmt* stmt, const Params& params, std::string_view operation,
                       std::string_view sql) {
    try {
        DatabaseManager::bind(db, stmt, &params);
    } catch (const DatabaseManager::StatementError& e) {
        throw DatabaseError(std::string(operation), e.message, e.code & 0xff, std::string(sql),
                            params_repr(params));
    }
}

Rows Unit::query(std::string_view sql, const Params& params) {
    try {
        // query_rows throws without counting; the failure is counted only here, once per failed
        // query.
        return query_rows(sql, params);
    } catch (const DatabaseError& e) {
        manager_.count_failure(e);
        throw;
    }
}

Rows Unit::query_rows(std::string_view sql, const Params& params) {
    Rows rows;
    Row::Columns columns;
    try {
        // The statement comes from the manager's cache, so it is reset rather than finalized, on
        // both the done path and the error path, ready for reuse.
        sqlite3_stmt* stmt = manager_.prepare(db_, sql);
        manager_.bind(db_, stmt, &params);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(manager_.read_row(stmt, columns));
        if (rc != SQLITE_DONE) {
            // The message and code are captured while they still describe the failed step, before
            // the statement is reset.
            DatabaseError error("query", sqlite3_errmsg(db_), sqlite3_errcode(db_) & 0xff, std::string(sql),
                                params_repr(params));
            sqlite3_reset(stmt);
            throw error;
        }
        sqlite3_reset(stmt);
    } catch (const DatabaseManager::StatementError& e) {
        throw DatabaseError("query", e.message, e.code & 0xff, std::string(sql), params_repr(params));
    }
    return rows;
}

std::optional<Row> Unit::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::optional<Value> Unit::scalar(std::string_view sql, const Params& params) {
    auto row = query_one(sql, params);
    if (!row || row->size() == 0 || is_null((*row)[0])) return std::nullopt;
    return (*row)[0];
}

std::int64_t Unit::integer(std::string_view sql, const Params& params) {
    const auto v = scalar(sql, params);
    // A first value that value_as_int cannot read as a number also gives 0.
    return v ? value_as_int(*v).value_or(0) : 0;
}

std::int64_t Unit::execute(std::string_view sql, const Params& params) {
    try {
        sqlite3_stmt* stmt = manager_.prepare(db_, sql);
        manager_.bind(db_, stmt, &params);
        // step_to_done gives the count of changed rows; the reset afterwards readies the cached
        // statement for its next use.
        const auto changed = DatabaseManager::step_to_done(db_, stmt);
        sqlite3_reset(stmt);
        return changed;
    } catch (const DatabaseManager::StatementError& e) {
        DatabaseError error("execute", e.message, e.code & 0xff, std::string(sql), params_repr(params));
        manager_.count_failure(error);
        throw error;
    }
}

void Unit::ddl(std::string_view sql) {
    // A schema statement is prepared outside the cache and finalized on both paths; counted counts
    // a prepare failure before passing it on.
    sqlite3_stmt* stmt = counted([&] { return prepare_own(db_, sql, "execute_ddl"); });
    int rc;
    // Rows a schema statement may return are stepped over and discarded.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        DatabaseError error("execute_ddl", sqlite3_errmsg(db_), sqlite3_errcode(db_) & 0xff,
                            std::string(sql));
        sqlite3_finalize(stmt);
        manager_.count_failure(error);
        throw error;
    }
    sqlite3_finalize(stmt);
}

Cursor Unit::cursor(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = counted([&] { return prepare_own(db_, sql, "query"); });
    try {
        counted([&] {
            bind_values(db_, stmt, params, "query", sql);
            return 0;
        });
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    // The Cursor keeps only a view of sql, so the caller's text must outlive the cursor.
    return Cursor(manager_, db_, stmt, sql);
}

Statement Unit::statement(std::string_view sql) {
    return Statement(manager_, db_, counted([&] { return prepare_own(db_, sql, "execute"); }),
                     std::string(sql));
}

void Unit::count_failure(const DatabaseError& e) { manager_.count_failure(e); }

bool Unit::rollups_usable() const { return manager_.rollups_usable(); }

bool Unit::table_exists(std::string_view table) {
    // The name is bound as a parameter, so any table name, however unusual, stays out of the SQL
    // text.
    return integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table}) > 0;
}

bool Unit::column_exists(std::string_view table, std::string_view column) {
    return integer("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {table, column}) > 0;
}

std::int64_t Unit::executemany(std::string_view sql, const std::vector<Params>& params_list) {
    // An empty list returns 0 without preparing anything, so even malformed SQL raises no error
    // then.
    if (params_list.empty()) return 0;
    Statement stmt = statement(sql);
    std::int64_t total = 0;
    // The one Statement is reused for every value list; a failing run is counted by Statement::run
    // and throws out of the loop.
    for (const auto& params : params_list) total += stmt.run(params);
    return total;
}

std::int64_t Unit::last_insert_id() const {
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

bool Unit::savepoint(const std::function<void()>& fn) {
    // Names are numbered by the current depth, so nested savepoints get distinct names (part_0,
    // then part_1 inside it), while a later sibling reuses a freed name.
    const std::string name = fmt::format("part_{}", savepoints_++);
    // Depth lowers the counter on every exit, including an exception that is not a DatabaseError.
    struct Depth {
        int& n;
        ~Depth() { --n; }
    } depth{savepoints_};
    execute_plain(fmt::format("SAVEPOINT {}", name));
    // A failure inside is undone here and told by the result: it no longer stops the unit.
    const int failures_before = manager_.statement_failures_;
    try {
        fn();
    } catch (const DatabaseError& e) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to
        // remove it.
        execute_plain(fmt::format("ROLLBACK TO {}", name));
        execute_plain(fmt::format("RELEASE {}", name));
        manager_.note_failure(e);
        manager_.statement_failures_ = failures_before;
        return false;
    }
    execute_plain(fmt::format("RELEASE {}", name));
    return true;
}

void Unit::execute_plain(const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs text that takes no bound values; its own message is preferred over the
    // connection's, and it is freed with sqlite3_free.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        DatabaseError error("execute", msg, sqlite3_errcode(db_) & 0xff, sql);
        manager_.count_failure(error);
        throw error;
    }
}

}  // namespace ergovant
