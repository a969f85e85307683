/*
 * Copies a live SQLite database to a new file under a hidden temporary name beside the target. It
 * first checks that the source exists, the target does not, and the target's folder does. The
 * source is opened read-only and held in one read transaction while the online backup API copies
 * it in steps, reporting progress and checking for cancel between steps. The copy must then pass
 * integrity_check before it is linked or renamed to the target name. Every failure rolls back the
 * source, removes the temporary file and its journal, and returns a user-facing message.
 */
#include "store/backup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

namespace ergovant {

namespace {

namespace fs = std::filesystem;

// Closes what it holds, whatever path the function leaves by.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

// A failed open can still hand back a handle with a detailed message; without one, only the result
// code can be described.
std::string message_of(sqlite3* db, int code) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(code); }

// Pages per backup step: small enough for a progress bar and a prompt cancel, large enough that the
// step overhead does not count.
constexpr int kPagesPerStep = 1024;

}  // namespace

BackupResult backup_database(const std::string& source_path, const std::string& target_path,
                             const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
    const auto started = std::chrono::steady_clock::now();
    BackupResult result;
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec)) {
        result.error = fmt::format("数据库文件不存在：{}", source_path);
        return result;
    }
    // exists follows symlinks, so a dangling link reports false; checking for the link itself
    // keeps the copy from being placed through it.
    if (fs::exists(target_path, ec) || fs::is_symlink(target_path, ec)) {
        result.error = fmt::format("目标文件已存在：{}（请换一个文件名，备份不会覆盖已有文件）", target_path);
        return result;
    }
    const fs::path target(target_path);
    // A bare name such as "b.db" has no parent path, so the copy goes into the current directory.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) {
        result.error = fmt::format("目标文件夹不存在：{}", folder.string());
        return result;
    }
    std::random_device rd;
    // The copy sits in the target's folder so the final link or rename stays on one file system.
    // The random hex suffix keeps two backups to the same name from sharing a temporary file.
    const fs::path partial = folder / fmt::format(".{}.part-{:08x}", target.filename().string(), rd());
    auto discard_partial = [&] {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(partial.string() + "-journal", ignored);
    };

    Connection source, copy;
    int rc = sqlite3_open_v2(source_path.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        result.error = fmt::format("无法打开数据库：{}", message_of(source.db, rc));
        return result;
    }
    // Waits up to 5 s for a writer's lock when the read transaction starts.
    sqlite3_busy_timeout(source.db, 5'000);
    rc = sqlite3_open_v2(partial.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        result.error = fmt::format("无法写入目标文件：{}（{}）", target_path, message_of(copy.db, rc));
        discard_partial();
        return result;
    }

    // One snapshot for the whole copy (see the header).
    char* err = nullptr;
    // BEGIN alone takes no lock; the SELECT acquires the read lock, fixing the snapshot before the
    // first page is copied.
    if (sqlite3_exec(source.db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, &err) !=
        SQLITE_OK) {
        result.error = fmt::format("无法读取数据库：{}", err ? err : sqlite3_errmsg(source.db));
        sqlite3_free(err);
        discard_partial();
        return result;
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (!backup) {
        result.error = fmt::format("无法开始备份：{}", sqlite3_errmsg(copy.db));
        sqlite3_exec(source.db, "ROLLBACK", nullptr, nullptr, nullptr);
        discard_partial();
        return result;
    }
    // Starts at -1 so the first percentage, even 0, is reported.
    int reported = -1;
    do {
        if (cancel && cancel->load()) {
            sqlite3_backup_finish(backup);
            sqlite3_exec(source.db, "ROLLBACK", nullptr, nullptr, nullptr);
            result.error = "备份已取消";
            discard_partial();
            return result;
        }
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        const int total = sqlite3_backup_pagecount(backup);
        const int left = sqlite3_backup_remaining(backup);
        if (progress && total > 0) {
            // Scaled to 99 so 100 is sent only once the file has its final name. Example: total
            // 4096 and left 2048 gives 2048·99/4096 = 49. The 64-bit product cannot overflow.
            const int percent = static_cast<int>((static_cast<std::int64_t>(total - left) * 99) / total);
            if (percent != reported) progress(reported = percent);
        }
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Read before finish, which frees the backup handle.
    result.pages = sqlite3_backup_pagecount(backup);
    const int finished = sqlite3_backup_finish(backup);
    sqlite3_exec(source.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_DONE || finished != SQLITE_OK) {
        result.error = fmt::format("备份中断：{}", sqlite3_errmsg(copy.db));
        discard_partial();
        return result;
    }

    // The copy must open and be whole before it takes the target's name.
    sqlite3_stmt* check = nullptr;
    // If prepare fails, integrity stays empty rather than "ok", so the copy is rejected.
    if (sqlite3_prepare_v2(copy.db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK) {
        while (sqlite3_step(check) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            if (!result.integrity.empty()) result.integrity += "；";
            result.integrity += text ? text : "";
        }
    }
    sqlite3_finalize(check);
    sqlite3_close_v2(copy.db);
    // Cleared so the Connection destructor does not close the copy a second time.
    copy.db = nullptr;
    if (result.integrity != "ok") {
        result.error = fmt::format("备份副本未通过完整性检查：{}", result.integrity);
        discard_partial();
        return result;
    }
    // A plain rename would replace a file created meanwhile; a hard link refuses to.
    fs::create_hard_link(partial, target, ec);
    // file_exists means a file took the target name after the first check; it is reported below as
    // already existing.
    if (ec && ec != std::errc::file_exists) {
        // A file system without hard links (a memory stick): rename, having looked first.
        ec.clear();
        if (fs::exists(target, ec))
            ec = std::make_error_code(std::errc::file_exists);
        else
            fs::rename(partial, target, ec);
    }
    if (ec) {
        result.error =
            ec == std::errc::file_exists
                ? fmt::format("目标文件已存在：{}（请换一个文件名，备份不会覆盖已有文件）", target_path)
                : fmt::format("无法写入目标文件：{}（{}）", target_path, ec.message());
        discard_partial();
        return result;
    }
    // After a successful link, this removes only the temporary name; the target keeps the data.
    discard_partial();
    if (progress) progress(100);
    // If the size cannot be read, file_size returns its all-ones error value, which becomes -1
    // here.
    result.bytes = static_cast<std::int64_t>(fs::file_size(target, ec));
    result.ok = true;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace ergovant
