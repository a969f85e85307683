#pragma once
// XLSX reports: a generic table export and four fixed report layouts (energy, carbon, alarms,
// time-of-use cost), written with libxlsxwriter.
//
// Every export returns an ExportResult instead of throwing: success with the saved path, or a
// Chinese failure text. File names get a time stamp from the injected clock so that an earlier
// export is not overwritten; the folder of the path is created when missing and an existing file of
// the same name is replaced. Nothing is logged.
//
// The object keeps nothing but its clock; the program calls it from the window thread. The workbook
// is built in a private temporary file and copied onto the target only when complete, so an export
// that fails while building leaves an existing file untouched.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/row.h"

namespace ergovant {

// Success flag, and the saved path (success) or the failure text.
struct ExportResult {
    bool success = false;
    std::string text;
};

// One record of a report: key -> value. Keys may be missing; each report names its fallbacks.
using ExportRecord = std::map<std::string, Value, std::less<>>;

// The look of one cell. Colours are 0xRRGGBB; no value means the workbook default.
struct CellStyle {
    enum class Horizontal { general, left, center, right };

    double font_size = 11;
    bool bold = false;
    bool italic = false;
    std::optional<std::uint32_t> font_color;
    std::optional<std::uint32_t> fill;  // solid
    Horizontal horizontal = Horizontal::general;
    bool vertical_center = false;
    bool wrap = false;
    bool thin_border = false;  // thin, BORDER_COLOR, on all four sides

    auto operator<=>(const CellStyle&) const = default;
};

class ExcelHelper {
public:
    // Every cell of every report uses this font.
    static constexpr const char* FONT_NAME = "微软雅黑";
    static constexpr std::uint32_t BORDER_COLOR = 0xCCCCCC;

    // Header row: bold white 12 on solid 313244, centred, wrapped, thin border.
    static const CellStyle HEADER_STYLE;
    // Body cells: 11, centred, wrapped, thin border.
    static const CellStyle CELL_STYLE;

    explicit ExcelHelper(std::shared_ptr<Clock> clock);

    // The library is linked into the program, so the writer is always available.
    bool available() const { return true; }

    // One sheet: the headers in row 1 (header style), then every row's values (body style).
    // Rows may be shorter or longer than the headers; all their values are written.
    ExportResult export_to_excel(const std::vector<std::vector<Value>>& data,
                                 const std::vector<std::string>& headers, const std::string& filename,
                                 const std::string& sheet_name = "Sheet1", bool add_timestamp = true) const;

    // Sheets "汇总" (one row per device name, in order of first appearance) and "明细".
    ExportResult export_energy_report(const std::vector<ExportRecord>& records,
                                      const std::string& filename) const;

    // Sheets "汇总" (eight label/value rows from summary_data) and "明细".
    ExportResult export_carbon_report(const std::vector<ExportRecord>& records,
                                      const ExportRecord& summary_data, const std::string& filename) const;

    // Sheet "告警记录", rows in the given order, the level cell filled by its level.
    ExportResult export_alarm_report(const std::vector<ExportRecord>& records,
                                     const std::string& filename) const;

    // Sheet "电费成本": one row per period (peak, valley, flat), the total row and the notes.
    ExportResult export_cost_report(const ExportRecord& peak_data, const ExportRecord& valley_data,
                                    const ExportRecord& flat_data, const std::string& filename) const;

    // Helpers of the exports, public so that their rules can be checked on their own.

    // Columns shown: 1 per ASCII character, 2 per character above code 127 (every Chinese one).
    static std::size_t _display_width(std::string_view text);
    // Width of each header column: the widest of the header and the column's values, plus 2,
    // within 10…50. No headers, no widths.
    static std::vector<double> _auto_adjust_column_width(const std::vector<std::string>& headers,
                                                         const std::vector<std::vector<Value>>& rows);
    // "" -> "Sheet1"; \ / : ? * [ ] -> "_"; at most 31 characters.
    static std::string _safe_sheet_name(std::string_view name);
    // Extension forced to ".xlsx", optionally "_YYYYmmdd_HHMMSS" before it, kept in its folder.
    // Throws std::invalid_argument for a name no file system accepts (an embedded NUL).
    std::string _build_save_path(const std::string& filename, bool add_timestamp) const;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
