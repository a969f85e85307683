#include "core/reading_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "base/common.h"
#include "base/config.h"
#include "base/csv_reader.h"
#include "base/datetime.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"

namespace ergovant {

namespace {

using SteadyClock = std::chrono::steady_clock;

enum Column { kDevice, kTimestamp, kPower, kVoltage, kCurrent, kPowerFactor, kReactive, kEnergy, kColumns };

struct ColumnInfo {
    const char* caption;  // as the report names it
    const char* key;      // the English name, for messages about the header
    bool required;
    std::array<const char*, 9> aliases;  // normalised (see normalise_header); nullptr ends the list
};

constexpr ColumnInfo kColumnInfo[kColumns] = {
    {"设备",
     "device",
     true,
     {"device", "deviceid", "devicename", "设备", "设备id", "设备名称", "设备编号", "设备名", nullptr}},
    {"时间",
     "timestamp",
     true,
     {"timestamp", "time", "datetime", "时间", "时间戳", "采集时间", "记录时间", "日期时间", nullptr}},
    {"有功功率", "active_power", true, {"activepower", "power", "有功功率", "功率", nullptr}},
    {"电压", "voltage", false, {"voltage", "电压", nullptr}},
    {"电流", "current", false, {"current", "电流", nullptr}},
    {"功率因数", "power_factor", false, {"powerfactor", "pf", "功率因数", nullptr}},
    {"无功功率", "reactive_power", false, {"reactivepower", "无功功率", nullptr}},
    {"电量", "energy_kwh", false, {"energykwh", "energy", "电量", "能耗", "用电量", "区间电量", nullptr}},
};

// Letter case, blanks, '_' and '-' and a unit in brackets ("(kW)", "（kWh）", "[V]", "【A】") do not
// matter in a header name.
std::string normalise_header(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kBrackets[] = {
        {"(", ")"}, {"（", "）"}, {"[", "]"}, {"【", "】"}};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool skipped = false;
        for (const auto& [open, close] : kBrackets) {
            if (text.substr(i, open.size()) != open) continue;
            const std::size_t end = text.find(close, i + open.size());
            i = end == std::string_view::npos ? text.size() : end + close.size();
            skipped = true;
            break;
        }
        if (skipped) continue;
        const char c = text[i++];
        if (c == ' ' || c == '\t' || c == '_' || c == '-') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::optional<Column> column_of(const std::string& header) {
    const std::string name = normalise_header(trim_blanks(header));
    for (int c = 0; c < kColumns; ++c)
        for (const char* alias : kColumnInfo[c].aliases) {
            if (!alias) break;
            if (name == alias) return static_cast<Column>(c);
        }
    return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A cell as it is echoed in a reason: at most 40 bytes, cut at a character boundary.
std::string shown(std::string_view cell) {
    if (cell.size() <= 40) return std::string(cell);
    std::size_t end = 40;
    while (end > 0 && (static_cast<unsigned char>(cell[end]) & 0xc0) == 0x80) --end;
    return std::string(cell.substr(0, end)) + "…";
}

std::int64_t parse_digits(std::string_view s) {
    std::int64_t v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return v;
}

enum class StampError { None, Format, NoSuchMoment };

// "YYYY-MM-DD HH:MM[:SS]", with '/' for '-' in the date (the same one twice), 'T' for the blank,
// and one- or two-digit month, day and hour as spreadsheets write them: seconds since 1970.
StampError parse_stamp(std::string_view s, std::int64_t& out) {
    std::size_t i = 0;
    auto digits = [&](std::size_t min, std::size_t max) -> std::optional<int> {
        const std::size_t start = i;
        while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') ++i;
        if (i - start < min) return std::nullopt;
        return static_cast<int>(parse_digits(s.substr(start, i - start)));
    };
    auto expect = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    const auto year = digits(4, 4);
    if (!year || i >= s.size() || (s[i] != '-' && s[i] != '/')) return StampError::Format;
    const char date_sep = s[i++];
    const auto month = digits(1, 2);
    if (!month || !expect(date_sep)) return StampError::Format;
    const auto day = digits(1, 2);
    if (!day || i >= s.size() || (s[i] != ' ' && s[i] != 'T')) return StampError::Format;
    ++i;
    const auto hour = digits(1, 2);
    if (!hour || !expect(':')) return StampError::Format;
    const auto minute = digits(2, 2);
    if (!minute) return StampError::Format;
    int second = 0;
    if (expect(':')) {
        const auto sec = digits(2, 2);
        if (!sec) return StampError::Format;
        second = *sec;
    }
    if (i != s.size()) return StampError::Format;
    if (*year < 1900 || !DateTime::is_valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 ||
        second > 59)
        return StampError::NoSuchMoment;
    out = DateTime{*year, *month, *day, *hour, *minute, second, 0}.to_epoch_seconds();
    return StampError::None;
}

// DateTime::timestamp_text without its formatting machinery: a million of them are a noticeable
// share of an import.
std::string stamp_text(std::int64_t at) {
    const DateTime t = DateTime::from_epoch_seconds(at);
    std::string out = "0000-00-00 00:00:00";
    const auto put = [&](std::size_t pos, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, t.year, 4);
    put(5, t.month, 2);
    put(8, t.day, 2);
    put(11, t.hour, 2);
    put(14, t.minute, 2);
    put(17, t.second, 2);
    return out;
}

// A stored timestamp in the program's own form; no value for any other text.
std::optional<std::int64_t> stored_stamp(std::string_view text) {
    std::int64_t at = 0;
    if (text.size() != 19 || parse_stamp(text, at) != StampError::None) return std::nullopt;
    return at;
}

constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// One checked row, kept until it is written. Empty optional values are NaN.
struct Reading {
    std::int64_t device = 0;
    std::int64_t at = 0;  // seconds since 1970
    double power = 0.0;
    double reactive = kEmpty;
    double voltage = kEmpty;
    double current = kEmpty;
    double power_factor = kEmpty;
    double energy = kEmpty;  // NaN: computed from the interval
    std::int64_t line = 0;
    bool accepted = false;  // neither a duplicate nor (yet) refused: written
};

struct Devices {
    std::unordered_map<std::int64_t, bool> ids;
    std::unordered_map<std::string, std::int64_t> names;  // -1: the name of several devices
};

class RowChecker {
public:
    RowChecker(const Devices& devices, const std::array<int, kColumns>& position, std::size_t fields,
               bool device_by_name)
        : devices_(devices), position_(position), fields_(fields), device_by_name_(device_by_name) {}

    // The reason the row is refused, or empty with the reading filled in.
    std::string check(const std::vector<std::string>& cells, Reading& r) const {
        if (cells.size() != fields_)
            return fmt::format("字段数为 {}，应为 {}（与表头相同）", cells.size(), fields_);
        const auto cell = [&](Column c) { return trim_ascii(cells[position_[c]]); };

        const std::string_view device = cell(kDevice);
        if (device.empty()) return "缺少设备";
        if (const auto id = find_device(device)) {
            if (*id < 0) return fmt::format("设备名称“{}”对应多台设备，请改用设备编号", shown(device));
            r.device = *id;
        } else {
            return fmt::format("未知设备：{}", shown(device));
        }

        const std::string_view stamp = cell(kTimestamp);
        if (stamp.empty()) return "缺少时间";
        switch (parse_stamp(stamp, r.at)) {
            case StampError::Format:
                return fmt::format("时间格式无效：{}（应为 YYYY-MM-DD HH:MM:SS）", shown(stamp));
            case StampError::NoSuchMoment:
                return fmt::format("日期或时间不存在：{}", shown(stamp));
            case StampError::None:
                break;
        }

        if (cell(kPower).empty()) return "缺少有功功率";
        std::string reason;
        if (!number(cells, kPower, r.power, reason)) return reason;
        if (r.power < 0) return fmt::format("有功功率为负数：{}", shown(cell(kPower)));
        if (!number(cells, kReactive, r.reactive, reason) || !number(cells, kVoltage, r.voltage, reason) ||
            !number(cells, kCurrent, r.current, reason) ||
            !number(cells, kPowerFactor, r.power_factor, reason) || !number(cells, kEnergy, r.energy, reason))
            return reason;
        if (r.voltage < 0) return fmt::format("电压为负数：{}", shown(cell(kVoltage)));
        if (r.current < 0) return fmt::format("电流为负数：{}", shown(cell(kCurrent)));
        if (r.power_factor < -1 || r.power_factor > 1)
            return fmt::format("功率因数超出 [-1, 1]：{}", shown(cell(kPowerFactor)));
        if (r.energy < 0) return fmt::format("电量为负数：{}", shown(cell(kEnergy)));
        return {};
    }

private:
    // The device's id; -1 for a name shared by several devices; no value for no device.
    std::optional<std::int64_t> find_device(std::string_view text) const {
        const auto by_id = [&]() -> std::optional<std::int64_t> {
            std::int64_t id = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
            if (ec != std::errc() || end != text.data() + text.size() || !devices_.ids.count(id))
                return std::nullopt;
            return id;
        };
        const auto by_name = [&]() -> std::optional<std::int64_t> {
            const auto it = devices_.names.find(std::string(text));
            if (it == devices_.names.end()) return std::nullopt;
            return it->second;
        };
        if (device_by_name_) {
            if (auto id = by_name()) return id;
            return by_id();
        }
        if (auto id = by_id()) return id;
        return by_name();
    }

    // The column's number into out (left NaN for an empty cell or a column the file lacks); false
    // with the reason for text that is no finite number.
    bool number(const std::vector<std::string>& cells, Column c, double& out, std::string& reason) const {
        if (position_[c] < 0) return true;
        std::string_view text = trim_ascii(cells[position_[c]]);
        if (text.empty()) return true;
        const std::string_view original = text;
        if (text.front() == '+') text.remove_prefix(1);
        double value = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end != text.data() + text.size() || text.empty() ||
            (ec != std::errc() && ec != std::errc::result_out_of_range)) {
            reason = fmt::format("{}不是数字：{}", kColumnInfo[c].caption, shown(original));
            return false;
        }
        if (ec == std::errc::result_out_of_range) {
            // Too large is no reading; too small to be told from zero is zero. from_chars leaves
            // the value alone either way, so strtod tells which.
            const double rough = std::strtod(std::string(text).c_str(), nullptr);
            value = std::isinf(rough) ? rough : 0.0;
        }
        if (!std::isfinite(value)) {
            reason = fmt::format("{}不是有限数值：{}", kColumnInfo[c].caption, shown(original));
            return false;
        }
        out = value;
        return true;
    }

    const Devices& devices_;
    const std::array<int, kColumns>& position_;
    std::size_t fields_;
    bool device_by_name_;
};

struct FileError {
    std::string message;
};

// Progress in whole percent, reported only when it moves.
class ProgressReporter {
public:
    explicit ProgressReporter(const std::function<void(int)>& fn) : fn_(fn) {}
    void at(int percent) {
        percent = std::clamp(percent, 0, 100);
        if (fn_ && percent != last_) fn_(last_ = percent);
    }

private:
    const std::function<void(int)>& fn_;
    int last_ = -1;
};

constexpr int kReadShare = 30;  // percent of the bar given to reading the file

// Reads and checks the whole file into readings, the refused rows into the result.
void read_file(std::istream& in, const Devices& devices, std::uint64_t total_bytes,
               ProgressReporter& progress, std::vector<Reading>& readings, ImportResult& result) {
    CsvReader reader(in);
    std::string header_line;
    if (!std::getline(in, header_line)) throw FileError{"文件为空，没有表头行"};
    if (header_line.rfind("\xEF\xBB\xBF", 0) == 0) header_line.erase(0, 3);
    if (!header_line.empty() && header_line.back() == '\r') header_line.pop_back();
    if (!is_valid_utf8(header_line))
        throw FileError{"文件不是 UTF-8 编码（第 1 行），请以 UTF-8 另存后再导入"};
    if (trim_ascii(header_line).empty()) throw FileError{"第 1 行为空，没有表头"};

    const char separator = CsvReader::guess_separator(header_line);
    std::istringstream header_stream(header_line);
    CsvReader header_reader(header_stream, separator);
    std::vector<std::string> headers;
    header_reader.next(headers);
    if (header_reader.open_quote()) throw FileError{"表头行的引号未闭合"};

    std::array<int, kColumns> position;
    position.fill(-1);
    bool device_by_name = false;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto column = column_of(headers[i]);
        if (!column) continue;
        if (position[*column] >= 0)
            throw FileError{fmt::format("表头中“{}”与“{}”是同一列（{}）",
                                        shown(trim_ascii(headers[position[*column]])),
                                        shown(trim_ascii(headers[i])), kColumnInfo[*column].caption)};
        position[*column] = static_cast<int>(i);
        if (*column == kDevice) {
            const std::string name = normalise_header(trim_blanks(headers[i]));
            device_by_name = name == "devicename" || name == "设备名称" || name == "设备名";
        }
    }
    std::vector<std::string> missing;
    for (int c = 0; c < kColumns; ++c)
        if (kColumnInfo[c].required && position[c] < 0)
            missing.push_back(fmt::format("{}（{}）", kColumnInfo[c].caption, kColumnInfo[c].key));
    if (!missing.empty())
        throw FileError{
            fmt::format("表头缺少必需的列：{}（第 1 行：{}）", fmt::join(missing, "、"), shown(header_line))};

    const RowChecker checker(devices, position, headers.size(), device_by_name);
    // Room for the rows a file of this size may hold (a row is at least about 25 bytes), so that the
    // vector is not copied as it grows; pages not filled are never touched.
    if (total_bytes > 0) readings.reserve(std::min<std::uint64_t>(total_bytes / 25 + 1, 50'000'000));
    reader.set_separator(separator);
    std::vector<std::string> cells;
    const std::uint64_t header_bytes = header_line.size() + 1;
    std::int64_t rows = 0;
    while (reader.next(cells)) {
        const std::int64_t line = reader.first_line() + 1;  // the header was line 1
        bool blank = true;
        for (const auto& c : cells) blank = blank && trim_ascii(c).empty();
        if (blank && !reader.open_quote()) continue;
        ++result.rows_read;
        for (const auto& c : cells)
            if (!is_valid_utf8(c))
                throw FileError{
                    fmt::format("文件不是 UTF-8 编码（第 {} 行），请以 UTF-8 另存后再导入", line)};
        Reading r;
        r.line = line;
        std::string reason = reader.open_quote() ? "引号未闭合" : checker.check(cells, r);
        if (reason.empty()) {
            readings.push_back(r);
        } else {
            ++result.rejected;
            if (result.rejected_rows.size() < ImportResult::MAX_LISTED)
                result.rejected_rows.push_back({line, std::move(reason)});
        }
        if (total_bytes > 0 && (++rows & 0x3fff) == 0)
            progress.at(static_cast<int>((header_bytes + reader.bytes_read()) * kReadShare / total_bytes));
    }
    if (in.bad()) throw FileError{"读取文件时出错"};
    progress.at(kReadShare);
}

Devices load_devices(DatabaseManager& db) {
    const auto loaded = db.read_unit([](Unit& u) {
        Devices devices;
        auto rows = u.cursor("SELECT id, name FROM devices");
        while (rows.next()) {
            const std::int64_t id = rows.integer(0);
            devices.ids.emplace(id, true);
            if (rows.is_null(1)) continue;
            const std::string name(trim_ascii(rows.text_view(1)));
            const auto [it, fresh] = devices.names.emplace(name, id);
            if (!fresh && it->second != id) it->second = -1;
        }
        return devices;
    });
    if (!loaded) throw std::runtime_error("读取设备列表失败");
    return *loaded;
}

// Writes (or, in a dry run, only sorts out) the readings, in time order, in chunks.
class ChunkWriter {
public:
    ChunkWriter(DatabaseManager& db, const ImportOptions& options, std::vector<Reading>& readings,
                ImportResult& result)
        : db_(db), options_(options), readings_(readings), result_(result) {}

    // False when a unit failed (the chunks before it stay written).
    bool run(ProgressReporter& progress) {
        // The inserts and the duplicate look-ups go through index pages all over a large file: with
        // SQLite's default cache of 2 MB a million rows take half again as long. The connection gets
        // its own size back at the end.
        const std::string pages = db_.set_pragma("PRAGMA cache_size").value_or("-2000");
        db_.set_pragma("PRAGMA cache_size = -65536");
        const bool ok = write_chunks(progress);
        db_.set_pragma("PRAGMA cache_size = " + pages);
        return ok;
    }

private:
    bool write_chunks(ProgressReporter& progress) {
        constexpr double kTargetSeconds = 0.25;
        std::size_t chunk = options_.chunk_rows > 0 ? options_.chunk_rows : 20'000;
        std::size_t from = 0;
        while (from < readings_.size()) {
            if (options_.cancel && options_.cancel->load()) {
                result_.cancelled = true;
                return true;
            }
            const std::size_t to = std::min(readings_.size(), from + chunk);
            const auto started = SteadyClock::now();
            Tally tally;
            // The parent check of the foreign key costs a third of the insert's time; the unit checks
            // the chunk's devices itself, once (see sort_out).
            const auto done = options_.dry_run
                                  ? db_.read_unit([&](Unit& u) { tally = sort_out(u, from, to); })
                                  : db_.write_unit_unchecked_references([&](Unit& u) {
                                        tally = sort_out(u, from, to);
                                        write(u);
                                    });
            if (!done) return false;
            // Counted only once the unit has committed: a failed chunk adds nothing.
            result_.imported += tally.imported;
            result_.duplicates_stored += tally.duplicates_stored;
            result_.duplicates_in_file += tally.duplicates_in_file;
            result_.energy_computed += tally.energy_computed;
            result_.rejected += tally.rejected;
            for (RejectedRow& row : tally.rejected_rows)
                if (result_.rejected_rows.size() < ImportResult::MAX_LISTED)
                    result_.rejected_rows.push_back(std::move(row));
            for (const auto& [device, carry] : tally.carried) carried_[device] = carry;
            const double took = std::chrono::duration<double>(SteadyClock::now() - started).count();
            const double scale = took > 0 ? kTargetSeconds / took : 4.0;
            if (options_.chunk_rows == 0)
                chunk = std::clamp<std::size_t>(
                    static_cast<std::size_t>(static_cast<double>(chunk) * std::min(scale, 4.0)), 2'000,
                    1'000'000);
            from = to;
            progress.at(kReadShare + static_cast<int>(from * (100 - kReadShare) / readings_.size()));
        }
        return true;
    }

    // A device's last moments in the file so far.
    struct Carried {
        std::optional<std::int64_t> seen;     // of any valid row
        std::optional<std::int64_t> written;  // of a row written (in a dry run: that would be)
    };
    struct Tally {
        std::int64_t imported = 0;
        std::int64_t duplicates_stored = 0;
        std::int64_t duplicates_in_file = 0;
        std::int64_t energy_computed = 0;
        // Rows of a device deleted since the file was checked (the first MAX_LISTED listed).
        std::int64_t rejected = 0;
        std::vector<RejectedRow> rejected_rows;
        std::unordered_map<std::int64_t, Carried> carried;  // of the devices in the chunk
    };

    // Which rows of [from, to) go in, with their energy, into pending_ (in time order).
    Tally sort_out(Unit& u, std::size_t from, std::size_t to) {
        Tally tally;
        // The chunk's rows device by device, each device's in time order (the chunk is in time
        // order and the sort is stable).
        by_device_.resize(to - from);
        for (std::size_t i = from; i < to; ++i) by_device_[i - from] = &readings_[i];
        std::stable_sort(by_device_.begin(), by_device_.end(),
                         [](const Reading* x, const Reading* y) { return x->device < y->device; });
        // A device deleted (in the window) since the file was checked takes its rows with it; the
        // foreign key is not checked while the chunk is written, so this look is the check.
        std::unordered_map<std::int64_t, bool> present;
        auto ids = u.cursor("SELECT id FROM devices");
        while (ids.next()) present.emplace(ids.integer(0), true);
        for (std::size_t a = 0; a < by_device_.size();) {
            std::size_t b = a;
            while (b < by_device_.size() && by_device_[b]->device == by_device_[a]->device) ++b;
            if (present.count(by_device_[a]->device)) {
                sort_out_device(u, a, b, tally);
            } else {
                for (std::size_t i = a; i < b; ++i) {
                    by_device_[i]->accepted = false;
                    if (tally.rejected_rows.size() < ImportResult::MAX_LISTED)
                        tally.rejected_rows.push_back(
                            {by_device_[i]->line, fmt::format("设备已被删除：{}", by_device_[i]->device)});
                }
                tally.rejected += static_cast<std::int64_t>(b - a);
            }
            a = b;
        }
        pending_.clear();
        for (std::size_t i = from; i < to; ++i)
            if (readings_[i].accepted) pending_.push_back(&readings_[i]);
        return tally;
    }

    // Rows by_device_[a, b) of one device, in time order.
    void sort_out_device(Unit& u, std::size_t a, std::size_t b, Tally& tally) {
        const std::int64_t device = by_device_[a]->device;
        const std::string first = stamp_text(by_device_[a]->at);
        // The stored readings of the device from the first of these moments to the last, and the
        // newest one before them: each row's neighbours for the duplicate check and the interval.
        std::optional<std::int64_t> previous;
        if (const auto before =
                u.scalar("SELECT MAX(timestamp) FROM energy_data WHERE device_id = ? AND timestamp < ?",
                         {device, first}))
            previous = stored_stamp(value_as_text(*before).value_or(""));
        std::vector<std::int64_t> stored;
        auto rows = u.cursor(
            "SELECT timestamp FROM energy_data WHERE device_id = ? AND timestamp >= ? AND timestamp <= ? "
            "ORDER BY timestamp",
            {device, first, stamp_text(by_device_[b - 1]->at)});
        while (rows.next())
            if (const auto at = stored_stamp(rows.text_view(0))) stored.push_back(*at);

        // The device's rows of earlier chunks are stored by now, except in a dry run, hence the
        // moments kept from them: the last one written (for the interval) and the last one seen
        // (for repeats inside the file).
        const auto carried = carried_.find(device);
        std::optional<std::int64_t> last_seen;
        if (carried != carried_.end()) {
            last_seen = carried->second.seen;
            if (const auto written = carried->second.written; written && (!previous || *written > *previous))
                previous = written;
        }

        Carried& carry = tally.carried[device];
        if (carried != carried_.end()) carry = carried->second;
        std::size_t k = 0;
        for (std::size_t i = a; i < b; ++i) {
            Reading& r = *by_device_[i];
            r.accepted = false;
            while (k < stored.size() && stored[k] < r.at) {
                if (!previous || stored[k] > *previous) previous = stored[k];
                ++k;
            }
            // A repeat inside the file first, so that a repeat counts as one whether or not the
            // first of the pair was stored before (and the counts of a dry run and a real run agree).
            const bool repeat = last_seen && *last_seen == r.at;
            last_seen = carry.seen = r.at;
            if (repeat) {
                ++tally.duplicates_in_file;
                continue;
            }
            if (k < stored.size() && stored[k] == r.at) {
                ++tally.duplicates_stored;
                continue;
            }
            if (std::isnan(r.energy)) {
                const std::int64_t interval = previous ? std::min<std::int64_t>(r.at - *previous, 3600)
                                                       : config::COLLECT_INTERVAL_SECONDS;
                r.energy = r.power * static_cast<double>(interval) / 3600.0;
                ++tally.energy_computed;
            }
            r.accepted = true;
            ++tally.imported;
            previous = carry.written = r.at;
        }
    }

    void write(Unit& u) {
        insert_readings_in_bulk(u, [&] {
            auto insert = u.statement(
                "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, "
                "power_factor, "
                "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            const auto value = [](double v) { return std::isnan(v) ? Value() : Value(v); };
            Params params(8);
            for (const Reading* r : pending_) {
                params[0] = r->device;
                params[1] = r->power;
                params[2] = value(r->reactive);
                params[3] = value(r->voltage);
                params[4] = value(r->current);
                params[5] = value(r->power_factor);
                params[6] = r->energy;
                params[7] = stamp_text(r->at);
                insert.run(params);
            }
        });
    }

    DatabaseManager& db_;
    const ImportOptions& options_;
    std::vector<Reading>& readings_;
    ImportResult& result_;
    std::vector<Reading*> pending_;
    std::vector<Reading*> by_device_;
    std::unordered_map<std::int64_t, Carried> carried_;  // of the chunks committed so far
};

}  // namespace

int ImportResult::exit_status() const {
    if (failure == Failure::File) return 2;
    return failure == Failure::Database || rejected > 0 ? 1 : 0;
}

ImportResult ReadingImporter::import_file(const std::string& path, const ImportOptions& options) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        ImportResult result;
        result.dry_run = options.dry_run;
        result.failure = ImportResult::Failure::File;
        result.error = fmt::format("不是文件：{}", path);
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ImportResult result;
        result.dry_run = options.dry_run;
        result.failure = ImportResult::Failure::File;
        result.error = fmt::format("无法打开文件：{}（{}）", path,
                                   std::filesystem::exists(path, ec) ? "没有读取权限" : "文件不存在");
        return result;
    }
    const auto size = std::filesystem::file_size(path, ec);
    return import_stream(in, options, ec ? 0 : size);
}

ImportResult ReadingImporter::import_stream(std::istream& in, const ImportOptions& options,
                                            std::uint64_t total_bytes) {
    const auto started = SteadyClock::now();
    ImportResult result;
    result.dry_run = options.dry_run;
    ProgressReporter progress(options.progress);
    progress.at(0);
    const auto finish = [&] {
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
        return result;
    };
    const auto database_failure = [&](const std::string& fallback) {
        result.failure = ImportResult::Failure::Database;
        const auto failure = db_.last_failure();
        result.error = failure ? describe_failure(*failure, db_.get_db_path()) : fallback;
    };

    Devices devices;
    try {
        devices = load_devices(db_);
    } catch (const std::runtime_error& e) {
        database_failure(e.what());
        return finish();
    }
    std::vector<Reading> readings;
    try {
        read_file(in, devices, total_bytes, progress, readings, result);
    } catch (const FileError& e) {
        // Nothing is written from a file that cannot be read to its end.
        ImportResult refused;
        refused.dry_run = options.dry_run;
        refused.failure = ImportResult::Failure::File;
        refused.error = e.message;
        result = std::move(refused);
        return finish();
    }
    // In time order, a repeated moment of a device in line order (the first one counts). Written so,
    // every insert lands at the end of the device's run in both reading indexes (device by device,
    // each chunk would land all over the timestamp index, many times slower once it outgrows the
    // page cache).
    std::sort(readings.begin(), readings.end(), [](const Reading& x, const Reading& y) {
        if (x.at != y.at) return x.at < y.at;
        if (x.device != y.device) return x.device < y.device;
        return x.line < y.line;
    });
    ChunkWriter writer(db_, options, readings, result);
    if (!writer.run(progress)) database_failure("数据库写入失败");
    return finish();
}

std::string import_report_text(const ImportResult& r, const std::string& file) {
    std::string out;
    const auto count = [](std::int64_t n) { return format_number(static_cast<double>(n), 0); };
    if (r.failure == ImportResult::Failure::File) return fmt::format("无法导入 {}：{}\n", file, r.error);
    if (r.failure == ImportResult::Failure::Database)
        out += fmt::format("导入中断：{}\n", r.error);
    else if (r.cancelled)
        out += fmt::format("导入已取消：{}（已写入的部分保留，再次导入时按重复跳过）\n", file);
    else
        out += fmt::format("{}：{}\n", r.dry_run ? "试运行完成（未写入数据库）" : "导入完成", file);
    out += fmt::format("  读取行数：{}\n", count(r.rows_read));
    out += fmt::format("  {}：{}", r.dry_run ? "可导入" : "已导入", count(r.imported));
    if (r.energy_computed > 0)
        out += fmt::format("（其中 {} 行的电量按功率×读数间隔计算）", count(r.energy_computed));
    out += "\n";
    out += fmt::format("  跳过重复：{}", count(r.duplicates()));
    if (r.duplicates() > 0)
        out += fmt::format("（数据库中已有 {}，文件内重复 {}）", count(r.duplicates_stored),
                           count(r.duplicates_in_file));
    out += "\n";
    out += fmt::format("  拒绝：{}\n", count(r.rejected));
    for (const RejectedRow& row : r.rejected_rows)
        out += fmt::format("    第 {} 行：{}\n", row.line, row.reason);
    if (r.rejected > static_cast<std::int64_t>(r.rejected_rows.size()))
        out += fmt::format("    ……另有 {} 行被拒绝\n",
                           count(r.rejected - static_cast<std::int64_t>(r.rejected_rows.size())));
    out += fmt::format("  用时：{:.1f} 秒\n", r.seconds);
    return out;
}

}  // namespace ergovant
