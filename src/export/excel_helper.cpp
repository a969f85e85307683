/*
 * Builds xlsx workbooks with libxlsxwriter, either from a plain table or from one of four report
 * layouts (energy, carbon, alarm and electricity cost). Each layout first turns loosely typed
 * records into Sheet objects, which are lists of positioned, styled cells plus column widths, so a
 * bad value throws before any file is touched. save then creates the folder, builds the workbook
 * into a private temporary file beside the target, and renames it over the target only once it is
 * complete. Failures come back as an ExportResult holding false and a message, with permission
 * problems reported as the file-busy text.
 */
#include "export/excel_helper.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/config.h"
#include "base/rounding.h"

namespace ergovant {
namespace {

namespace fs = std::filesystem;

// "#rrggbb" -> 0xRRGGBB, so the report colours follow the program's colour constants.
constexpr std::uint32_t rgb(std::string_view hex) {
    // Skips the leading '#' and shifts four bits per hex digit, so "#0a1" becomes 0x0A1; a
    // character outside 0-9, a-f and A-F still shifts the value but adds nothing.
    std::uint32_t value = 0;
    for (char c : hex.substr(1)) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
    }
    return value;
}

constexpr std::uint32_t DARK_FILL = rgb(config::COLOR_BG_SECONDARY);  // 313244
constexpr std::uint32_t RED_FILL = rgb(config::COLOR_ALARM);          // F38BA8
constexpr std::uint32_t YELLOW_FILL = rgb(config::COLOR_WARNING);     // F9E2AF
constexpr std::uint32_t BLUE_FILL = rgb(config::COLOR_ACCENT);        // 89B4FA
constexpr std::uint32_t GREEN_FILL = rgb(config::COLOR_NORMAL);       // A6E3A1
constexpr std::uint32_t WHITE = 0xFFFFFF;

// Checked at compile time, so a change to a colour constant that no longer yields these values
// stops the build.
static_assert(DARK_FILL == 0x313244 && RED_FILL == 0xF38BA8 && YELLOW_FILL == 0xF9E2AF &&
              BLUE_FILL == 0x89B4FA && GREEN_FILL == 0xA6E3A1);

using H = CellStyle::Horizontal;

// Takes the style by value and returns the modified copy, leaving shared styles such as CELL_STYLE
// unchanged.
CellStyle with_fill(CellStyle style, std::uint32_t fill) {
    style.fill = fill;
    return style;
}

// A failure while turning records into cells; its text goes after the operation's failure prefix.
class ExportFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the workbook as plain data, written in one place ------------------------------------------

struct SheetCell {
    std::size_t row = 0;  // 0-based
    std::size_t col = 0;
    Value value;
    CellStyle style;
};

// Cells are appended in call order and never deduplicated; putting the same row and column twice
// sends both to the library, the later one last.
struct Sheet {
    explicit Sheet(std::string sheet_name) : name(std::move(sheet_name)) {}

    std::string name;
    std::vector<SheetCell> cells;
    std::vector<std::pair<std::size_t, double>> widths;  // column -> width in characters

    void put(std::size_t row, std::size_t col, Value value, const CellStyle& style) {
        cells.push_back(SheetCell{row, col, std::move(value), style});
    }
    void put_row(std::size_t row, const std::vector<Value>& values, const CellStyle& style) {
        for (std::size_t col = 0; col < values.size(); ++col) put(row, col, values[col], style);
    }
    // Headers always go on row 0, so every layout starts its data at row 1.
    void put_headers(const std::vector<std::string>& headers) {
        for (std::size_t col = 0; col < headers.size(); ++col)
            put(0, col, headers[col], ExcelHelper::HEADER_STYLE);
    }
    void set_widths(const std::vector<double>& by_column) {
        for (std::size_t col = 0; col < by_column.size(); ++col) widths.emplace_back(col, by_column[col]);
    }
};

// What Python's OSError would say: "[Errno 20] Not a directory: 'x/y.xlsx'".
std::string os_error_text(int error, const std::string& path) {
    // strerror supplies the system text for the code; the path is quoted as given, not resolved.
    return fmt::format("[Errno {}] {}: '{}'", error, std::strerror(error), path);
}

bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

// A file beside the target, reserved for the workbook: it becomes the target by a rename only once
// it is complete, so a failure (a full disk, a library error) never leaves a broken or truncated
// file under the target's name. Removed with the object unless it was put in place.
class SiblingTempFile {
public:
    // mkstemp needs the trailing XXXXXX in a writable buffer, which pattern.data() supplies. The
    // leading dot hides the file, and staying in the target's folder keeps the later rename on one
    // filesystem, where POSIX rename replaces the target atomically.
    explicit SiblingTempFile(const fs::path& target) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            const int error = errno;
            // Permission errors go up as system_error so save can turn them into the busy message;
            // other errors carry the errno text with the target's path.
            if (is_permission_error(error)) throw std::system_error(error, std::generic_category());
            // The user chose the target; the temporary name beside it means nothing to them.
            throw std::runtime_error(os_error_text(error, target.string()));
        }
        ::close(fd);
        // Only the name is kept; the workbook later writes to the file by this path.
        path_ = pattern;
    }
    // Runs on every exit from save, including exceptions, so an unfinished temporary is deleted;
    // the error_code overload keeps the destructor from throwing.
    ~SiblingTempFile() {
        if (placed_) return;
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // Copying is deleted so that two objects can never remove the same file.
    SiblingTempFile(const SiblingTempFile&) = delete;
    SiblingTempFile& operator=(const SiblingTempFile&) = delete;
    const std::string& path() const { return path_; }

    // Flushes it to the disk and renames it onto the target.
    void place_at(const std::string& target) {
        // fsync puts the bytes on disk before the target's name points at them. After that, the
        // mode is widened from mkstemp's 0600 to 0666 minus the umask; the umask can only be read
        // by setting it and then restoring it, so with umask 022 the file ends up 0644.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw std::runtime_error(os_error_text(error, target));
        }
        ::close(fd);
        // The workbook is readable as any file the user saves (mkstemp made it private).
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(path_.c_str(), 0666 & ~mask);
        // rename replaces an existing target; a permission failure is again raised as system_error
        // so it becomes the busy message.
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            const int error = errno;
            if (is_permission_error(error)) throw std::system_error(error, std::generic_category());
            throw std::runtime_error(os_error_text(error, target));
        }
        // Set last, so if anything above throws, the destructor still deletes the temporary.
        placed_ = true;
    }

private:
    std::string path_;
    bool placed_ = false;
};

// Returns nullptr when the library cannot allocate a format, which build_workbook treats as a
// memory failure. Every format gets the helper's font; fill, border and alignment are added only
// when the style asks for them.
lxw_format* make_format(lxw_workbook* workbook, const CellStyle& style) {
    lxw_format* format = workbook_add_format(workbook);
    if (!format) return nullptr;
    format_set_font_name(format, ExcelHelper::FONT_NAME);
    format_set_font_size(format, style.font_size);
    if (style.bold) format_set_bold(format);
    if (style.italic) format_set_italic(format);
    if (style.font_color) format_set_font_color(format, *style.font_color);
    if (style.fill) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, *style.fill);
    }
    switch (style.horizontal) {
        case H::general:
            break;
        case H::left:
            format_set_align(format, LXW_ALIGN_LEFT);
            break;
        case H::center:
            format_set_align(format, LXW_ALIGN_CENTER);
            break;
        case H::right:
            format_set_align(format, LXW_ALIGN_RIGHT);
            break;
    }
    // Vertical alignment is a separate setting in the library, so it is applied in addition to any
    // horizontal one.
    if (style.vertical_center) format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
    if (style.wrap) format_set_text_wrap(format);
    if (style.thin_border) {
        format_set_border(format, LXW_BORDER_THIN);
        format_set_border_color(format, ExcelHelper::BORDER_COLOR);
    }
    return format;
}

// Dispatches on the Value alternative: integers and finite doubles become numbers, strings become
// strings, and any other alternative becomes a blank cell that still carries the format.
lxw_error write_value(lxw_worksheet* sheet, const SheetCell& cell, lxw_format* format) {
    const auto row = static_cast<lxw_row_t>(cell.row);
    const auto col = static_cast<lxw_col_t>(cell.col);
    // Spreadsheet numbers are doubles, so the integer is converted before writing.
    if (const auto* i = std::get_if<std::int64_t>(&cell.value))
        return worksheet_write_number(sheet, row, col, static_cast<double>(*i), format);
    if (const auto* d = std::get_if<double>(&cell.value)) {
        // A spreadsheet has no NaN or infinity: such a number would make the file unreadable.
        if (std::isfinite(*d)) return worksheet_write_number(sheet, row, col, *d, format);
        return worksheet_write_string(sheet, row, col, python_float_repr(*d).c_str(), format);
    }
    if (const auto* s = std::get_if<std::string>(&cell.value))
        // Always a text, never a formula, whatever the text begins with.
        return worksheet_write_string(sheet, row, col, s->c_str(), format);
    return worksheet_write_blank(sheet, row, col, format);
}

// Builds the workbook into `into`; returns the library's failure text, or nothing.
std::optional<std::string> build_workbook(const std::vector<Sheet>& sheets, const std::string& into) {
    // Here the library only records the path; the file itself is written at workbook_close.
    lxw_workbook* workbook = workbook_new(into.c_str());
    if (!workbook) return std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));

    lxw_error error = LXW_NO_ERROR;
    // The map holds one format per distinct CellStyle, found through CellStyle's ordering, so
    // cells sharing a style across all sheets share one library format.
    std::map<CellStyle, lxw_format*> formats;
    for (const Sheet& sheet : sheets) {
        // Checked first: an invalid name would make the library print its own warning.
        error = workbook_validate_sheet_name(workbook, sheet.name.c_str());
        if (error != LXW_NO_ERROR) break;
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.c_str());
        if (!worksheet) {
            error = LXW_ERROR_MEMORY_MALLOC_FAILED;
            break;
        }
        for (const SheetCell& cell : sheet.cells) {
            // The library's limits are checked before the cast to its narrower row and column
            // types, so an oversized index fails instead of wrapping around.
            if (cell.row >= LXW_ROW_MAX || cell.col >= LXW_COL_MAX) {
                error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
                break;
            }
            auto found = formats.find(cell.style);
            if (found == formats.end())
                found = formats.emplace(cell.style, make_format(workbook, cell.style)).first;
            if (!found->second) {
                error = LXW_ERROR_MEMORY_MALLOC_FAILED;
                break;
            }
            error = write_value(worksheet, cell, found->second);
            if (error != LXW_NO_ERROR) break;
        }
        // An error in any cell leaves both loops; widths are set only on sheets whose cells all
        // went in.
        if (error != LXW_NO_ERROR) break;
        for (const auto& [col, width] : sheet.widths) {
            // A width for a column beyond the limit is skipped rather than failing the export.
            if (col >= LXW_COL_MAX) continue;
            const auto c = static_cast<lxw_col_t>(col);
            worksheet_set_column(worksheet, c, c, width, nullptr);
        }
    }
    // Closing also frees the workbook, so it happens on every path.
    const lxw_error close_error = workbook_close(workbook);
    // An earlier error wins over the close error, so the message names the first thing that went
    // wrong.
    if (error == LXW_NO_ERROR) error = close_error;
    if (error != LXW_NO_ERROR) return std::string(lxw_strerror(error));
    return std::nullopt;
}

// Creates the folder, builds the workbook and puts it at save_path.
ExportResult save(const std::vector<Sheet>& sheets, const std::string& save_path, std::string_view failure) {
    // The same busy text is used for every permission error: from the folder, the existing file,
    // the temporary or the rename.
    const std::string busy = fmt::format("文件被占用，请先关闭 {} 后重试", save_path);
    auto failed = [&](const std::string& e) { return ExportResult{false, fmt::format("{}{}", failure, e)}; };
    try {
        const fs::path folder = fs::path(save_path).parent_path();
        // Only a missing folder is created; an empty parent means the current directory, which is
        // left alone.
        if (!folder.empty() && !fs::exists(folder)) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) {
                if (is_permission_error(ec.value())) return ExportResult{false, busy};
                return failed(os_error_text(ec.value(), folder.string()));
            }
        }
        // A file the user may not write stays as it is, as it did when it was written in place.
        if (::access(save_path.c_str(), F_OK) == 0 && ::access(save_path.c_str(), W_OK) != 0 &&
            is_permission_error(errno))
            return ExportResult{false, busy};
        // The order is reserve, fill, place. If build_workbook fails, temp's destructor removes
        // the temporary and the target is untouched. In the writability check above, errno comes
        // from the W_OK call, and a target that does not exist yet passes because the F_OK test
        // fails.
        SiblingTempFile temp(save_path);
        if (auto error = build_workbook(sheets, temp.path())) return failed(*error);
        temp.place_at(save_path);
        return ExportResult{true, save_path};
    } catch (const std::system_error& e) {
        if (is_permission_error(e.code().value())) return ExportResult{false, busy};
        return failed(e.what());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

// ---- reading record values ----------------------------------------------------------------------

const Value* find(const ExportRecord& record, std::string_view key) {
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &it->second;
}

// The value of a key, or the given fallback when the key is absent.
Value get(const ExportRecord& record, std::string_view key, const Value& fallback = std::string()) {
    const Value* v = find(record, key);
    return v ? *v : fallback;
}

// Null and the empty string count as empty; 0 and whitespace do not.
bool is_empty(const Value& v) {
    if (is_null(v)) return true;
    const auto* s = std::get_if<std::string>(&v);
    return s && s->empty();
}

// value_as_double decides what converts; on failure the message copies Python's float() wording,
// and the ExportFailure ends the report build.
double to_number(const Value& v) {
    if (auto d = value_as_double(v)) return *d;
    throw ExportFailure(fmt::format("could not convert string to float: {}", value_repr(v)));
}

// A number whose absence or emptiness counts as 0; any other non-number ends the export.
double number_or_zero(const ExportRecord& record, std::string_view key) {
    const Value* v = find(record, key);
    if (!v || is_empty(*v)) return 0.0;
    return to_number(*v);
}

// Numbers compare by value, so 4 and 4.0 name the same group.
std::string group_key(const Value& v) {
    // The letter prefix keeps the kinds apart. The number 4 gives "n" plus its repr, the text "4"
    // gives "s4", and any other value, such as null, gets "0", which no number or text key can
    // equal.
    if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v))
        return "n" + python_float_repr(*value_as_double(v));
    if (const auto* s = std::get_if<std::string>(&v)) return "s" + *s;
    return "0";
}

std::vector<std::string> strings(std::initializer_list<const char*> texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

// ---- the report layouts -------------------------------------------------------------------------

std::vector<Sheet> energy_sheets(const std::vector<ExportRecord>& records) {
    struct Group {
        Value name;
        const ExportRecord* first = nullptr;
        std::size_t count = 0;
        double energy = 0;
        std::vector<double> powers;
        std::vector<std::string> times;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index_of;
    // Groups keep the order in which each device name first appears; index_of maps a group key to
    // its position in groups.
    for (const ExportRecord& record : records) {
        Value name = get(record, "device_name", "未知");
        auto [it, added] = index_of.emplace(group_key(name), groups.size());
        if (added) {
            groups.emplace_back();
            groups.back().name = std::move(name);
            // first points into records, which outlives the build; a group's type and cabinet come
            // from its first record only.
            groups.back().first = &record;
        }
        Group& group = groups[it->second];
        ++group.count;
        // A non-numeric energy throws ExportFailure and ends the whole report.
        group.energy += number_or_zero(record, "energy_kwh");
        // A reading without a power (absent, NULL or "") is left out of the power figures.
        if (const Value* power = find(record, "power_kw"); power && !is_empty(*power))
            group.powers.push_back(to_number(*power));
        if (const Value* time = find(record, "record_time"); time && !is_empty(*time))
            group.times.push_back(value_as_text(*time).value_or(""));
    }

    Sheet summary{"汇总"};
    const auto summary_headers = strings({"设备名称", "设备类型", "机柜", "记录条数", "总能耗(kWh)",
                                          "平均功率(kW)", "最大功率(kW)", "最小功率(kW)", "数据时间范围"});
    summary.put_headers(summary_headers);
    std::size_t row = 1;
    // A device with no usable power readings shows 0 for all three power figures. For powers 1.2,
    // 3.4 and 2.0, the row shows a mean of 2.2, a max of 3.4 and a min of 1.2.
    for (const Group& g : groups) {
        double mean = 0, high = 0, low = 0;
        if (!g.powers.empty()) {
            double total = 0;
            for (double p : g.powers) total += p;
            mean = round_to(total / static_cast<double>(g.powers.size()), 3);
            high = round_to(*std::max_element(g.powers.begin(), g.powers.end()), 3);
            low = round_to(*std::min_element(g.powers.begin(), g.powers.end()), 3);
        }
        std::string range;
        // Times compare as text, so the range runs from the smallest string to the largest. A
        // single time stands alone, and no times leaves the cell empty.
        if (g.times.size() == 1) {
            range = g.times.front();
        } else if (g.times.size() > 1) {
            const auto [lo, hi] = std::minmax_element(g.times.begin(), g.times.end());
            range = *lo + " ~ " + *hi;
        }
        summary.put_row(row++,
                        {g.name, get(*g.first, "device_type"), get(*g.first, "cabinet"),
                         static_cast<std::int64_t>(g.count), round_to(g.energy, 3), mean, high, low, range},
                        ExcelHelper::CELL_STYLE);
    }
    // Summary widths come from the header texts alone, since no rows are passed.
    summary.set_widths(ExcelHelper::_auto_adjust_column_width(summary_headers, {}));

    Sheet detail{"明细"};
    const auto detail_headers = strings({"序号", "记录时间", "设备名称", "设备类型", "机柜", "功率(kW)",
                                         "电压(V)", "电流(A)", "功率因数", "能耗(kWh)", "温度(°C)", "备注"});
    detail.put_headers(detail_headers);
    std::vector<std::vector<Value>> rows;
    // The detail sheet keeps the input order; the sequence number is the 1-based position and sits
    // on row i + 1, below the header.
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<Value> values{static_cast<std::int64_t>(i + 1)};
        for (const char* key : {"record_time", "device_name", "device_type", "cabinet", "power_kw", "voltage",
                                "current", "power_factor", "energy_kwh", "temperature", "remark"})
            values.push_back(get(records[i], key));
        detail.put_row(i + 1, values, ExcelHelper::CELL_STYLE);
        // The same values are kept so column widths can be measured after the cells are placed.
        rows.push_back(std::move(values));
    }
    detail.set_widths(ExcelHelper::_auto_adjust_column_width(detail_headers, rows));
    return {std::move(summary), std::move(detail)};
}

std::vector<Sheet> carbon_sheets(const std::vector<ExportRecord>& records, const ExportRecord& summary_data) {
    CellStyle label_style = ExcelHelper::HEADER_STYLE;
    label_style.horizontal = H::right;
    label_style.wrap = false;
    CellStyle value_style = ExcelHelper::CELL_STYLE;
    value_style.horizontal = H::left;
    value_style.wrap = false;

    Sheet summary{"汇总"};
    // The label-value pairs go down columns 0 and 1 from row 0, with no header row. Only the two
    // totals are converted and rounded; the other values are copied as given.
    const std::vector<std::pair<const char*, Value>> lines{
        {"报告期", get(summary_data, "report_period")},
        {"电网碳排放因子 (kg CO₂/kWh)", get(summary_data, "carbon_factor")},
        {"总能耗 (kWh)", round_to(number_or_zero(summary_data, "total_energy_kwh"), 3)},
        {"累计碳排放 (kg CO₂)", round_to(number_or_zero(summary_data, "total_carbon_kg"), 3)},
        {"年度减排目标 (kg CO₂)", get(summary_data, "reduction_target_kg")},
        {"目标完成率 (%)", get(summary_data, "achievement_rate")},
        {"统计设备数", get(summary_data, "device_count")},
        {"数据时间范围", get(summary_data, "time_range")},
    };
    for (std::size_t row = 0; row < lines.size(); ++row) {
        summary.put(row, 0, lines[row].first, label_style);
        summary.put(row, 1, lines[row].second, value_style);
    }
    summary.widths = {{0, 30}, {1, 25}};

    double factor = number_or_zero(summary_data, "carbon_factor");
    // An absent, empty or zero factor falls back to the configured default. With a factor of 0.5,
    // a record of 12.5 kWh shows 6.25 kg.
    if (factor == 0) factor = config::CARBON_FACTOR_DEFAULT;

    Sheet detail{"明细"};
    const auto headers =
        strings({"序号", "记录时间", "设备名称", "设备类型", "能耗(kWh)", "碳排放(kg CO₂)", "备注"});
    detail.put_headers(headers);
    std::vector<std::vector<Value>> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExportRecord& r = records[i];
        const double energy = number_or_zero(r, "energy_kwh");
        std::vector<Value> values{static_cast<std::int64_t>(i + 1),
                                  get(r, "record_time"),
                                  get(r, "device_name"),
                                  get(r, "device_type"),
                                  round_to(energy, 4),
                                  round_to(energy * factor, 4),
                                  get(r, "remark")};
        detail.put_row(i + 1, values, ExcelHelper::CELL_STYLE);
        rows.push_back(std::move(values));
    }
    detail.set_widths(ExcelHelper::_auto_adjust_column_width(headers, rows));
    return {std::move(summary), std::move(detail)};
}

std::vector<Sheet> alarm_sheets(const std::vector<ExportRecord>& records) {
    Sheet sheet{"告警记录"};
    const auto headers = strings({"序号", "告警时间", "告警类型", "告警级别", "关联设备", "机柜", "告警描述",
                                  "处理状态", "处理时间", "处理人"});
    sheet.put_headers(headers);
    // std::less<> allows lookup without building a key; a level not in the map, or a level that is
    // not text, leaves the cell unfilled.
    const std::map<std::string, std::uint32_t, std::less<>> level_fill{
        {"紧急", RED_FILL}, {"严重", YELLOW_FILL}, {"一般", BLUE_FILL}};
    // Index 3 of values is alarm_level, because values starts with the sequence number.
    constexpr std::size_t LEVEL_COLUMN = 3;
    std::vector<std::vector<Value>> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<Value> values{static_cast<std::int64_t>(i + 1)};
        for (const char* key : {"alarm_time", "alarm_type", "alarm_level", "device_name", "cabinet",
                                "message", "status", "handle_time", "handler"})
            values.push_back(get(records[i], key));
        for (std::size_t col = 0; col < values.size(); ++col) {
            CellStyle style = ExcelHelper::CELL_STYLE;
            if (col == LEVEL_COLUMN) {
                const auto* level = std::get_if<std::string>(&values[col]);
                const auto fill = level ? level_fill.find(*level) : level_fill.end();
                if (fill != level_fill.end()) style.fill = fill->second;
            }
            sheet.put(i + 1, col, values[col], style);
        }
        rows.push_back(std::move(values));
    }
    std::vector<double> widths = ExcelHelper::_auto_adjust_column_width(headers, rows);
    // Index 6 is the message column; the fixed 40 replaces its measured width.
    widths[6] = 40;  // the description column
    sheet.set_widths(widths);
    return {std::move(sheet)};
}

std::vector<Sheet> cost_sheets(const ExportRecord& peak, const ExportRecord& valley,
                               const ExportRecord& flat) {
    Sheet sheet{"电费成本"};
    sheet.put_headers(
        strings({"时段类型", "时段配置", "电价(元/kWh)", "总能耗(kWh)", "电费(元)", "占总能耗比(%)"}));

    struct Period {
        const char* label;
        const ExportRecord& data;
        std::uint32_t fill;
    };
    // Rows 1 to 3 are peak, valley and flat in that order, each with its label cell filled in that
    // period's colour.
    const Period periods[] = {
        {"峰时", peak, RED_FILL}, {"谷时", valley, GREEN_FILL}, {"平时", flat, YELLOW_FILL}};

    double total_energy = 0;
    // Total energy is summed first, because each period's share needs it.
    for (const Period& p : periods) total_energy += number_or_zero(p.data, "energy_kwh");

    CellStyle label_style = ExcelHelper::CELL_STYLE;
    label_style.bold = true;
    double total_cost = 0;
    std::size_t row = 1;
    for (const Period& p : periods) {
        const double energy = number_or_zero(p.data, "energy_kwh");
        const double price = number_or_zero(p.data, "price_per_kwh");
        // A present cost key wins, and counts as 0 when empty; otherwise the cost is energy times
        // price. For example, 100 kWh at 0.8 with no cost key gives 80.
        const double cost = find(p.data, "cost") ? number_or_zero(p.data, "cost") : energy * price;
        total_cost += cost;
        // Energies of 30, 50 and 20 give shares of 30, 50 and 20. With a total of zero, every
        // share is 0 and no division takes place.
        const double share = total_energy != 0 ? round_to(energy / total_energy * 100, 2) : 0.0;
        sheet.put(row, 0, p.label, with_fill(label_style, p.fill));
        std::size_t col = 1;
        for (const Value& v : std::vector<Value>{get(p.data, "hours_range"), price, round_to(energy, 3),
                                                 round_to(cost, 2), share})
            sheet.put(row, col++, v, ExcelHelper::CELL_STYLE);
        ++row;
    }

    CellStyle total_style = ExcelHelper::CELL_STYLE;
    total_style.bold = true;
    total_style.font_color = WHITE;
    total_style.fill = DARK_FILL;
    // The total row lands on row 4, and its share cell is a fixed 100.0.
    sheet.put_row(row, {"合计", "", "", round_to(total_energy, 3), round_to(total_cost, 2), 100.0},
                  total_style);

    CellStyle note_title;
    note_title.bold = true;
    CellStyle note_line;
    note_line.italic = true;
    note_line.font_size = 10;
    // The notes start at the fixed row 6, leaving row 5 empty below the total row.
    sheet.put(6, 0, "说明：", note_title);
    const char* notes[] = {"- 峰谷平时段配置可在系统设置中修改", "- 电费 = 时段能耗 × 对应电价",
                           "- 数据仅供参考，实际账单以电力公司为准"};
    for (std::size_t i = 0; i < std::size(notes); ++i) sheet.put(7 + i, 0, notes[i], note_line);

    sheet.set_widths({10, 20, 14, 16, 14, 18});
    return {std::move(sheet)};
}

}  // namespace

// Built once by an immediately invoked lambda. Header rows get white bold text on the dark fill,
// and the whole CellStyle value also serves as a key in the format cache.
const CellStyle ExcelHelper::HEADER_STYLE = [] {
    CellStyle s;
    s.font_size = 12;
    s.bold = true;
    s.font_color = WHITE;
    s.fill = DARK_FILL;
    s.horizontal = H::center;
    s.vertical_center = true;
    s.wrap = true;
    s.thin_border = true;
    return s;
}();

const CellStyle ExcelHelper::CELL_STYLE = [] {
    CellStyle s;
    s.font_size = 11;
    s.horizontal = H::center;
    s.vertical_center = true;
    s.wrap = true;
    s.thin_border = true;
    return s;
}();

ExcelHelper::ExcelHelper(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// Counts one per ASCII byte, two per UTF-8 lead byte and nothing for continuation bytes; so 序号,
// six bytes in two characters, measures 4.
std::size_t ExcelHelper::_display_width(std::string_view text) {
    std::size_t width = 0;
    for (unsigned char c : text) {
        if (c < 0x80) {
            width += 1;
        } else if (c >= 0xC0) {  // the first byte of a character above code 127
            width += 2;
        }
    }
    return width;
}

std::vector<double> ExcelHelper::_auto_adjust_column_width(const std::vector<std::string>& headers,
                                                           const std::vector<std::vector<Value>>& rows) {
    std::vector<double> widths;
    for (std::size_t col = 0; col < headers.size(); ++col) {
        std::size_t width = _display_width(headers[col]);
        for (const auto& row : rows) {
            // Rows shorter than the headers are allowed, and their missing cells do not count.
            if (col < row.size())
                width = std::max(width, _display_width(value_as_text(row[col]).value_or("")));
        }
        // Adds two characters of padding and clamps the result to 10..50: a header measuring 4
        // gives 10, and a value measuring 60 gives 50.
        widths.push_back(static_cast<double>(std::clamp<std::size_t>(width + 2, 10, 50)));
    }
    return widths;
}

std::string ExcelHelper::_safe_sheet_name(std::string_view name) {
    if (name.empty()) return "Sheet1";
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool starts_character = c < 0x80 || c >= 0xC0;
        if (starts_character && ++characters > 31) break;
        out +=
            std::string_view("\\/:?*[]").find(static_cast<char>(c)) != std::string_view::npos ? '_' : name[i];
    }
    return out;
}

std::string ExcelHelper::_build_save_path(const std::string& filename, bool add_timestamp) const {
    // An embedded NUL would cut the path short at the C calls, so it is refused; callers report
    // the refusal as a filename failure.
    if (filename.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    const std::size_t slash = filename.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
    const std::string component = slash == std::string::npos ? filename : filename.substr(slash + 1);
    // "a//b" and "a/" name the folder "a"; "/" stays the root.
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    // Only the last extension is removed: report.csv gives report, a.b.c gives a.b, and a name
    // with no dot is kept whole.
    const std::size_t dot = component.rfind('.');
    std::string name = dot == std::string::npos ? component : component.substr(0, dot);
    // With a timestamp from the injected clock, out/report.csv becomes
    // out/report_YYYYMMDD_HHMMSS.xlsx; without one, it becomes out/report.xlsx.
    if (add_timestamp) name += "_" + clock_->now().format("%Y%m%d_%H%M%S");
    name += ".xlsx";
    if (folder.empty()) return name;
    // Only the root folder still ends in a slash, so /x gives /x.xlsx with no doubled separator.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

ExportResult ExcelHelper::export_to_excel(const std::vector<std::vector<Value>>& data,
                                          const std::vector<std::string>& headers,
                                          const std::string& filename, const std::string& sheet_name,
                                          bool add_timestamp) const {
    // An empty header list is refused before any path work.
    if (headers.empty()) return {false, "headers 不能为空"};
    std::string save_path;
    try {
        save_path = _build_save_path(filename, add_timestamp);
    } catch (const std::exception& e) {
        return {false, fmt::format("文件名处理失败：{}", e.what())};
    }
    Sheet sheet{_safe_sheet_name(sheet_name)};
    sheet.put_headers(headers);
    // Data rows are written as given, all in one style; their values are neither converted nor
    // checked here.
    for (std::size_t i = 0; i < data.size(); ++i) sheet.put_row(i + 1, data[i], CELL_STYLE);
    sheet.set_widths(_auto_adjust_column_width(headers, data));
    return save({std::move(sheet)}, save_path, "保存 Excel 失败：");
}

namespace {

// The common course of the four reports: the path, the sheets, then the file.
template <class Build>
ExportResult export_report(const ExcelHelper& helper, const std::string& filename, std::string_view failure,
                           Build&& build) {
    std::string save_path;
    try {
        // Reports always get a timestamp in their file name.
        save_path = helper._build_save_path(filename, true);
    } catch (const std::exception& e) {
        return {false, fmt::format("文件名处理失败：{}", e.what())};
    }
    std::vector<Sheet> sheets;
    try {
        // Building the sheets before touching the disk means a conversion failure leaves behind no
        // file and no folder.
        sheets = build();
    } catch (const std::exception& e) {
        return {false, fmt::format("{}{}", failure, e.what())};
    }
    return save(sheets, save_path, failure);
}

}  // namespace

ExportResult ExcelHelper::export_energy_report(const std::vector<ExportRecord>& records,
                                               const std::string& filename) const {
    // The records are captured by reference; the lambda runs inside export_report before anything
    // is saved.
    return export_report(*this, filename, "能耗报告导出失败：", [&] { return energy_sheets(records); });
}

ExportResult ExcelHelper::export_carbon_report(const std::vector<ExportRecord>& records,
                                               const ExportRecord& summary_data,
                                               const std::string& filename) const {
    return export_report(*this, filename, "碳排放报告导出失败：",
                         [&] { return carbon_sheets(records, summary_data); });
}

ExportResult ExcelHelper::export_alarm_report(const std::vector<ExportRecord>& records,
                                              const std::string& filename) const {
    return export_report(*this, filename, "告警报告导出失败：", [&] { return alarm_sheets(records); });
}

ExportResult ExcelHelper::export_cost_report(const ExportRecord& peak_data, const ExportRecord& valley_data,
                                             const ExportRecord& flat_data,
                                             const std::string& filename) const {
    return export_report(*this, filename, "电费报告导出失败：",
                         [&] { return cost_sheets(peak_data, valley_data, flat_data); });
}

}  // namespace ergovant
