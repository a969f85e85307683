#pragma once
// A consistent copy of a live database file, taken while other connections keep writing to it.
//
// SQLite's online backup copies page by page; a write by another connection between two steps would
// restart it, and on a busy file with a year of readings it might never end. So the copy reads from
// one snapshot: the source connection holds a read transaction from the first page to the last
// (in WAL mode writers go on meanwhile; their rows simply are not in the copy). The copy is written
// beside the target under a temporary name and renamed only once it is complete and has passed
// PRAGMA integrity_check, so a failed or cancelled backup leaves no file that looks like a backup.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace ergovant {

struct BackupResult {
    bool ok = false;
    std::string error;       // why not, in words for the user (empty when ok)
    std::int64_t pages = 0;  // pages copied
    std::int64_t bytes = 0;  // size of the copy
    std::string integrity;   // what integrity_check said of the copy ("ok" when sound)
    double seconds = 0.0;
};

// Copies source_path to target_path, which must not exist yet. progress(0..100) is called as pages
// are copied (and 100 before the check); cancel, when set, stops the copy before the next step.
BackupResult backup_database(const std::string& source_path, const std::string& target_path,
                             const std::function<void(int percent)>& progress = {},
                             const std::atomic<bool>* cancel = nullptr);

}  // namespace ergovant
