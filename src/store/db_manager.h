#pragma once
// The single way into the SQLite database file.
//
// One instance per process (DatabaseManager::create), shared by the threads that use it. Every
// statement runs inside a unit of work (read_unit / write_unit, see store/unit.h): one hold of the
// manager's re-entrant lock, one transaction, all of it or nothing. There is no other way to run a
// statement, so no failed statement can be followed by a commit. Database errors never escape a
// unit: it returns no value and keeps the failure (last_failure) for the caller to explain; the
// manager never prints. Nothing outside this layer sees the SQLite connection.
//
// Any thread may call any operation. Tests and tools that need a manager of their own open one with
// open_independent(), which obeys the same rules but shares nothing with the process instance.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/row.h"
#include "store/unit.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ergovant {

// What a passive WAL checkpoint did.
struct CheckpointResult {
    bool busy = false;                     // a reader kept part of the WAL
    std::int64_t wal_frames = 0;           // frames in the WAL before it
    std::int64_t checkpointed_frames = 0;  // frames moved into the database
};

class DatabaseManager {
public:
    // The process instance: the first call creates it and records db_path if given; later calls
    // return the same instance and record db_path only when none was recorded yet. Never opens the
    // file and never creates its folder (the entry that runs does).
    static std::shared_ptr<DatabaseManager> create(std::optional<std::string> db_path = std::nullopt);
    // A manager of its own on db_path, outside the one-instance rule.
    // With keep_journal_mode the file's journal mode is left as it is (a reader of someone else's
    // file must not turn it into a write-ahead-log file).
    static std::shared_ptr<DatabaseManager> open_independent(std::string db_path,
                                                             bool keep_journal_mode = false);

    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // Opens the connection and reads the schema (and, with write, takes and drops the write lock):
    // the reason the file cannot be used, or none. waits_ms bounds the wait for another program's
    // lock. The failure is not printed; describe_failure turns it into a message for the user.
    std::optional<DatabaseError> probe(bool write, int waits_ms);
    // How long a statement waits for another connection's lock before it fails (30 s unless set).
    // The window thread's manager waits briefly, so that a lock held elsewhere shows as a status
    // and never as a frozen window.
    // With back_off, once a wait has run out the statements of the next second fail at once.
    void set_busy_timeout(int milliseconds, bool back_off = false);
    // The newest failure of a unit of work on this manager (its statement, opening or committing),
    // for callers that show its cause; none before the first.
    std::optional<DatabaseError> last_failure() const;
    // Whether readers may use the hourly roll-ups; cleared when they were found stale and could not
    // be rebuilt (a read-only file, a full disk).
    void set_rollups_usable(bool usable) { rollups_usable_ = usable; }
    bool rollups_usable() const { return rollups_usable_; }

    // Sets a connection setting ("PRAGMA name = value"), which must be set outside any transaction
    // (journal_mode, query_only, cache_size, ...): the setting's answer, or no value inside a unit,
    // for a text that is not one PRAGMA, or when it fails (the failure kept).
    std::optional<std::string> set_pragma(std::string_view pragma);

    // Moves what it can of the WAL into the database file without waiting for any reader. It needs
    // no transaction open on this connection: inside a unit, or when it fails, no value (the failure
    // kept).
    std::optional<CheckpointResult> checkpoint();

    void close();
    std::string get_db_path() const;
    bool is_closed() const;
    // Rows of one of the nine tables; -1 for any other name (the database is not touched).
    std::int64_t get_table_count(std::string_view table_name);

    // Runs fn(Unit&) under the lock in one transaction and returns what fn returns (true for a
    // function returning nothing), or no value when a statement failed, the transaction could not
    // be opened or committed, or there is no connection; every change of the unit is then undone
    // and the failure kept (last_failure). A read unit sees one snapshot; a write unit takes the write lock
    // at its start. A unit opened inside another runs as a savepoint of the outer one.
    template <class Fn>
    auto read_unit(Fn&& fn) {
        return run_unit(false, std::forward<Fn>(fn));
    }
    template <class Fn>
    auto write_unit(Fn&& fn) {
        return run_unit(true, std::forward<Fn>(fn));
    }

    // A write unit in which foreign keys are not enforced: for removing a row at once whose dependent
    // rows are too many to remove in one short transaction and are removed afterwards in steps. The
    // checking can only be switched between transactions, so inside another unit this refuses (no
    // value, and the failure is kept).
    template <class Fn>
    auto write_unit_unchecked_references(Fn&& fn) {
        using R = std::invoke_result_t<Fn, Unit&>;
        using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
        std::lock_guard lock(op_lock_);
        if (!set_reference_checks(false)) return std::optional<Result>{};
        struct Restore {
            DatabaseManager& db;
            ~Restore() { db.set_reference_checks(true); }
        } restore{*this};
        return run_unit(true, std::forward<Fn>(fn));
    }

private:
    friend class Unit;
    friend class Statement;
    friend class Cursor;

    template <class Fn>
    auto run_unit(bool write, Fn&& fn) {
        using R = std::invoke_result_t<Fn, Unit&>;
        using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
        std::lock_guard lock(op_lock_);
        std::optional<Unit> unit = open_unit(write);
        if (!unit) return std::optional<Result>{};
        try {
            if constexpr (std::is_void_v<R>) {
                fn(*unit);
                if (!close_unit(*unit)) return std::optional<Result>{};
                return std::optional<Result>{true};
            } else {
                std::optional<Result> result{fn(*unit)};
                if (!close_unit(*unit)) return std::optional<Result>{};
                return result;
            }
        } catch (const DatabaseError& e) {
            abandon_unit(*unit, &e);
            return std::optional<Result>{};
        } catch (...) {
            abandon_unit(*unit, nullptr);
            throw;
        }
    }
    // Switches foreign-key enforcement on the connection; false (the failure kept) inside a transaction.
    bool set_reference_checks(bool on);
    // Begins the transaction (or the savepoint of a nested unit); no unit when that fails.
    std::optional<Unit> open_unit(bool write);
    // Commits (or releases); false, after rolling back and keeping the failure, when that fails.
    bool close_unit(Unit& unit);
    // Rolls back and keeps the failure, if one is given.
    void abandon_unit(Unit& unit, const DatabaseError* failure);
    // Keeps a failure reported by a unit's savepoint as the newest one.
    void note_failure(const DatabaseError& e);
    // A statement of the open unit failed: the unit will not commit (see unit.h).
    void count_failure(const DatabaseError& e) {
        ++statement_failures_;
        last_failure_ = e;
    }

    // The open connection, opened first when there is none or after close(); nullptr on failure.
    sqlite3* get_connection();

    explicit DatabaseManager(std::optional<std::string> db_path);

    struct StatementError {
        std::string message;
        int code = 0;
    };
    // Prepares (or reuses) one statement; throws StatementError.
    sqlite3_stmt* prepare(sqlite3* db, std::string_view sql);
    static void bind(sqlite3* db, sqlite3_stmt* stmt, const Params* params);
    // Steps a bound statement to its end: the rows it changed itself; throws StatementError.
    static std::int64_t step_to_done(sqlite3* db, sqlite3_stmt* stmt);
    Row read_row(sqlite3_stmt* stmt, Row::Columns& columns);
    void finalize_statements();

    mutable std::recursive_mutex op_lock_;
    std::optional<std::string> db_path_;
    sqlite3* connection_ = nullptr;
    bool closed_ = false;
    bool keep_journal_mode_ = false;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    int unit_depth_ = 0;          // units open on this connection (nested ones are savepoints)
    int statement_failures_ = 0;  // failed statements so far; a unit commits only if none was added
    int busy_timeout_ms_ = 30'000;
    bool back_off_ = false;
    std::chrono::steady_clock::time_point busy_started_{};
    std::chrono::steady_clock::time_point busy_until_{};
    static int on_busy(void* self, int attempt);
    std::optional<DatabaseError> last_failure_;
    std::atomic<bool> rollups_usable_{true};

    static std::recursive_mutex instance_lock_;
    static std::shared_ptr<DatabaseManager> instance_;
};

// One message per cause, naming the file and what the user can do: damaged, locked by another
// program, no permission to the file or its folder, disk full, or (other codes) the error itself.
std::string describe_failure(const DatabaseError& failure, const std::string& path);

}  // namespace ergovant
