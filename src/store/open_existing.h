#pragma once
// The one way an entry opens a database file: the checks a named file gets before it is used, the
// bounded wait for another program's lock, and the reason in words when it cannot be used. Every
// entry (the window, report, import, backup, seed, init-db) opens through here under its own policy.

#include <memory>
#include <string>
#include <vector>

namespace ergovant {

class DatabaseManager;

// How an entry means to use the file.
struct OpenPolicy {
    // Whether the entry writes: the write lock is then taken once (and given back) before the file
    // is handed over, so that a read-only file or another program's lock is named at once.
    bool write = false;
    // How long opening waits for another program's lock, and every statement afterwards.
    int lock_wait_ms = 10'000;
    // A file the program does not own keeps its journal mode (a reader must not turn someone
    // else's file into a write-ahead-log file).
    bool keep_journal_mode = true;
    // Whether a missing file is made (the window, seed, init-db) instead of refused (report,
    // import, backup never turn a wrong path into a new, empty database).
    bool create_missing = false;

    // The policies of the entries.
    static OpenPolicy report();  // reads; waits 5 s
    static OpenPolicy import();  // writes readings into an existing file; waits 5 s
    static OpenPolicy backup();  // reads one snapshot of an existing file; waits 5 s
    static OpenPolicy window();  // the program's own file: writes, makes it, waits 10 s
    static OpenPolicy tool();    // seed and init-db: as the window
};

// The manager, or why the file cannot be used (naming the file), never both.
struct OpenedDatabase {
    std::shared_ptr<DatabaseManager> db;
    std::string failure;
    explicit operator bool() const { return db != nullptr; }
};

// Opens path under policy: the file checks (when it must exist), a connection of its own, the
// probe for damage, permissions and locks, and the statement wait.
OpenedDatabase open_existing(const std::string& path, const OpenPolicy& policy);

// The probe and the statement wait of open_existing for a manager made elsewhere (a test's): the
// reason it cannot be used, or an empty text.
std::string check_database(DatabaseManager& db, const OpenPolicy& policy);

// Why the file cannot serve an entry that reads these tables: a missing table or a column the
// program needs (naming the file), or an empty text. A column missing from a table made by another
// tool would otherwise read as "no data".
std::string missing_schema(DatabaseManager& db, const std::vector<std::string>& tables);

// Whether the file starts as an SQLite 3 database does (an empty file counts: SQLite reads it as an
// empty database). False when it cannot be read.
bool has_sqlite_header(const std::string& path);

}  // namespace ergovant
