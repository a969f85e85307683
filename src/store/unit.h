#pragma once
// A unit of work on the database: what one caller reads or writes as one whole.
//
// DatabaseManager::read_unit / write_unit hand a Unit to a function and run that function under the
// manager's lock inside one transaction: a read unit sees one consistent snapshot however many
// statements it runs, a write unit lands all of its changes or none. Inside, every statement throws
// DatabaseError on failure; the manager catches it at the unit's edge, rolls the unit back, keeps
// the failure (DatabaseManager::last_failure) and returns no value. Nothing is printed: the entry
// that asked tells the user what failed. There is no other way to run a statement.
//
// A failed statement stops the unit from committing even when the function catches the error and
// goes on: the unit is then rolled back at its end and returns no value. Only Unit::savepoint (and a
// nested unit) contains a failure, undoing its own part and reporting it by its result.
//
// A Unit, and the Cursor and Statement it makes, live only inside the function they were given to,
// on the thread that runs it. They never escape it.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ergovant {

class DatabaseManager;

// Why a statement failed. code is SQLite's primary result code (5 busy, 8 read-only, 11 damaged,
// 13 full, 14 cannot open, ...), 0 when the failure did not come from SQLite (a binding count).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(std::string operation, std::string message, int code, std::string sql = {},
                  std::optional<std::string> params = std::nullopt);
    const std::string& operation() const { return operation_; }  // "query", "execute", ...
    const std::string& message() const { return message_; }
    int code() const { return code_; }
    const std::string& sql() const { return sql_; }
    const std::optional<std::string>& params() const { return params_; }  // Python repr, when bound

private:
    std::string operation_;
    std::string message_;
    int code_;
    std::string sql_;
    std::optional<std::string> params_;
};

// The rows of one statement, one at a time, read without building Row objects (a rebuild reads
// tens of millions). Resets its statement when it goes.
class Cursor {
public:
    Cursor(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    Cursor& operator=(Cursor&&) = delete;
    ~Cursor();

    // Moves to the next row; false after the last.
    bool next();
    bool is_null(int column) const;
    std::int64_t integer(int column) const;  // 0 for NULL
    double real(int column) const;           // 0.0 for NULL
    std::string text(int column) const;      // "" for NULL
    std::string_view text_view(int column) const;
    Value value(int column) const;

private:
    friend class Unit;
    Cursor(DatabaseManager& manager, sqlite3* db, sqlite3_stmt* stmt, std::string_view sql);
    DatabaseManager& manager_;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::string_view sql_;
};

// One prepared statement run again and again with new values (a batch insert).
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Runs it once with these values: the rows the statement itself changed.
    std::int64_t run(const Params& params);

private:
    friend class Unit;
    Statement(DatabaseManager& manager, sqlite3* db, sqlite3_stmt* stmt, std::string sql);
    DatabaseManager& manager_;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::string sql_;
};

class Unit {
public:
    Unit(Unit&&) = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    Rows query(std::string_view sql, const Params& params = {});
    std::optional<Row> query_one(std::string_view sql, const Params& params = {});
    // The first column of the first row; no value for no row or NULL.
    std::optional<Value> scalar(std::string_view sql, const Params& params = {});
    std::int64_t integer(std::string_view sql, const Params& params = {});  // scalar as a number, 0 for none
    // Rows the statement itself changed (not those its triggers changed).
    std::int64_t execute(std::string_view sql, const Params& params = {});
    // One statement run once per value list (a batch insert): the total rows changed.
    std::int64_t executemany(std::string_view sql, const std::vector<Params>& params_list);
    // The id of the row the unit's latest INSERT made on this connection.
    std::int64_t last_insert_id() const;
    // A schema statement (not kept among the prepared statements, whose schema it changes).
    void ddl(std::string_view sql);
    Cursor cursor(std::string_view sql, const Params& params = {});
    Statement statement(std::string_view sql);
    bool table_exists(std::string_view table);
    bool column_exists(std::string_view table, std::string_view column);

    // Runs fn inside a savepoint: when it throws DatabaseError, only its own changes are undone,
    // the failure is kept as the manager's newest and false returned; the unit goes on.
    bool savepoint(const std::function<void()>& fn);

    bool writes() const { return write_; }
    // False once the hourly roll-ups were found stale and could not be rebuilt (see
    // DatabaseManager::set_rollups_usable): readers then sum the readings themselves.
    bool rollups_usable() const;

private:
    friend class DatabaseManager;
    friend class Statement;
    static void bind_values(sqlite3* db, sqlite3_stmt* stmt, const Params& params, std::string_view operation,
                            std::string_view sql);
    Unit(DatabaseManager& manager, sqlite3* db, bool write) : manager_(manager), db_(db), write_(write) {}
    void execute_plain(const std::string& sql);
    Rows query_rows(std::string_view sql, const Params& params);
    // Runs fn, counting a DatabaseError it throws against the unit before passing it on.
    template <class Fn>
    auto counted(Fn&& fn) -> decltype(fn()) {
        try {
            return fn();
        } catch (const DatabaseError& e) {
            count_failure(e);
            throw;
        }
    }
    void count_failure(const DatabaseError& e);
    DatabaseManager& manager_;
    sqlite3* db_;
    bool write_;
    bool nested_ = false;
    int savepoints_ = 0;
    int failures_at_open_ = 0;  // the manager's count of failed statements when the unit began
};

}  // namespace ergovant
