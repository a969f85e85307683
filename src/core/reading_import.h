#pragma once
// Imports meter history exported by a building management system as CSV into energy_data.
//
// The file: UTF-8 with or without a byte-order mark, comma- or semicolon-separated (decided from
// the header line), quoted fields with doubled quotes, LF or CRLF. The header row names the
// columns, in Chinese or English, letter case and a unit in brackets ("有功功率(kW)") ignored:
//   required  device (id or name), timestamp, active power;
//   optional  voltage, current, power factor, reactive power, interval energy (kWh).
// Other columns are ignored. Timestamps read as "YYYY-MM-DD HH:MM:SS", also with "T" between date and
// time, "/" in the date, or without seconds; they are stored in the first form.
//
// Every row is checked; a refused row is listed with its line and reason and the others go on.
// A reading of a device at a moment already stored is skipped, and so is a repeat of a device and
// moment inside the file (the first one counts): importing a file twice adds nothing.
//
// The interval energy of a row without one (no energy column, or an empty cell) is its active power
// times the time since the device's previous reading, in the file or stored, at most one hour; a
// device's first reading with nothing before it counts one collection interval
// (config::COLLECT_INTERVAL_SECONDS). Every energy figure of the program sums energy_kwh, so a
// reading must carry the energy of its own interval, as a collected one does.
//
// The whole file is read and checked first (about 70 bytes a row in memory), then written in
// chunks of about a quarter of a second, each one write unit: other writers (the collector) write
// between them, and a failure or a cancel keeps the chunks already written. A second run then skips
// them as duplicates. The hourly roll-ups are kept in step (see insert_readings_in_bulk).
//
// Runs on the calling thread with the connection it is given; the progress callback is called on
// that thread. Logs nothing: the caller shows the result.

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace ergovant {

class DatabaseManager;

struct ImportOptions {
    bool dry_run = false;  // check everything, duplicates included, and write nothing
    // Overall progress 0..100: reading the file is the first 30, writing the rest.
    std::function<void(int percent)> progress;
    const std::atomic<bool>* cancel = nullptr;  // stops between chunks
    // Rows per chunk; 0 sizes the chunks by their time (about a quarter of a second each).
    std::size_t chunk_rows = 0;
};

struct RejectedRow {
    std::int64_t line = 0;  // in the file, the header being line 1
    std::string reason;
};

struct ImportResult {
    enum class Failure { None, File, Database };
    Failure failure = Failure::None;
    std::string error;  // why, with a failure (for File nothing was written)

    std::int64_t rows_read = 0;           // data rows, blank lines not counted
    std::int64_t imported = 0;            // written (or, in a dry run, that would be)
    std::int64_t duplicates_stored = 0;   // a reading of that device and moment was stored
    std::int64_t duplicates_in_file = 0;  // a repeat of an earlier row of the file
    std::int64_t rejected = 0;
    std::vector<RejectedRow> rejected_rows;  // the first MAX_LISTED, in line order
    std::int64_t energy_computed = 0;        // imported rows whose energy came from the interval rule
    bool dry_run = false;
    bool cancelled = false;
    double seconds = 0.0;

    std::int64_t duplicates() const { return duplicates_stored + duplicates_in_file; }
    // 0 all rows imported or skipped as duplicates, 1 some rejected or the database failed,
    // 2 the file could not be read.
    int exit_status() const;

    static constexpr std::size_t MAX_LISTED = 20;
};

class ReadingImporter {
public:
    explicit ReadingImporter(DatabaseManager& db) : db_(db) {}

    ImportResult import_file(const std::string& path, const ImportOptions& options = {});
    // total_bytes (when known) only scales the progress of reading.
    ImportResult import_stream(std::istream& in, const ImportOptions& options = {},
                               std::uint64_t total_bytes = 0);

private:
    DatabaseManager& db_;
};

// The Chinese report of an import, as the command prints it and the window shows it: rows read,
// imported, duplicates skipped, rejected with the list (at most MAX_LISTED lines, then
// "……另有 N 行被拒绝"), and the time. file is named in the first line.
std::string import_report_text(const ImportResult& result, const std::string& file);

}  // namespace ergovant
