// Spreadsheet exports, checked by reading the written workbooks back with openpyxl
// (tests/core/xlsx_check.py prints what it sees as JSON).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "export/excel_helper.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Time stamp the fixture's fixed clock yields; each stamped name in these tests ends in "_" plus
// this and ".xlsx".
const std::string STAMP = "20260905_143000";

// What openpyxl reads in each of the workbooks: path -> list of sheets. One reader run for all.
json read_xlsx_all(const std::vector<std::string>& paths) {
    // Each path is wrapped in single quotes so that names with spaces or Chinese characters reach
    // the script as one argument.
    std::string command =
        std::string("/usr/bin/python3 '") + ERGOVANT_SOURCE_DIR + "/tests/core/xlsx_check.py'";
    for (const std::string& p : paths) command += " '" + p + "'";
    // The script's error output joins its standard output, so a failure message carries the
    // traceback; on success the whole text must still be parseable JSON.
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // Any nonzero exit of the reader throws with its full output, so an unreadable workbook fails
    // the test rather than reading as empty.
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("xlsx_check.py failed: " + out);
    json sheets_by_path = json::parse(out);
    // Each path's entry is replaced by its "sheets" member, so callers index path, then sheet,
    // then "cells".
    for (const std::string& p : paths) sheets_by_path[p] = sheets_by_path.at(p).at("sheets");
    return sheets_by_path;
}

// The sheets of one workbook.
json read_xlsx(const std::string& path) { return read_xlsx_all({path}).at(path); }

// Sheets are matched by exact name; a missing sheet throws instead of returning a null that later
// lookups would trip over.
const json& sheet_named(const json& sheets, const std::string& name) {
    for (const json& s : sheets)
        if (s.at("name") == name) return s;
    throw std::runtime_error("no sheet " + name);
}

// Values of the given cells; absent cells read as null.
json values(const json& sheet, std::initializer_list<const char*> refs) {
    json out = json::array();
    for (const char* ref : refs) {
        const json& cells = sheet.at("cells");
        // A reference absent from the reader's cell map gives JSON null, the same as a cell that
        // exists with no value.
        out.push_back(cells.contains(ref) ? cells.at(ref).at("value") : json());
    }
    return out;
}

// Width as set by the program; the library stores it with Excel's padding (22 -> 22.7109375).
double set_width(const json& sheet, const std::string& column) {
    const json& widths = sheet.at("widths");
    // Zero marks a column whose width was never set, as for a column past the headers.
    if (!widths.contains(column)) return 0;
    // Flooring strips the library's padding, e.g. 17.7109375 gives 17.
    return std::floor(widths.at(column).get<double>());
}

// The border every styled cell is expected to carry on all four sides.
json thin_border() {
    const json side = {{"style", "thin"}, {"color", "CCCCCC"}};
    return {{"left", side}, {"right", side}, {"top", side}, {"bottom", side}};
}

// Full header style: bold white 12-point font on a solid fill, centred and wrapped, thin border.
void expect_header_style(const json& cell) {
    EXPECT_EQ(
        cell.at("font"),
        (json{{"name", "微软雅黑"}, {"size", 12}, {"bold", true}, {"italic", false}, {"color", "FFFFFF"}}));
    EXPECT_EQ(cell.at("fill"), (json{{"type", "solid"}, {"color", "313244"}}));
    EXPECT_EQ(cell.at("alignment"), (json{{"horizontal", "center"}, {"vertical", "center"}, {"wrap", true}}));
    EXPECT_EQ(cell.at("border"), thin_border());
}

// By default a body cell has no fill at all (type and colour both null); alarm-level and similar
// cells pass a solid fill instead.
void expect_body_style(const json& cell, const json& fill = {{"type", nullptr}, {"color", nullptr}}) {
    EXPECT_EQ(cell.at("font").at("name"), "微软雅黑");
    EXPECT_EQ(cell.at("font").at("size"), 11);
    EXPECT_EQ(cell.at("font").at("bold"), false);
    EXPECT_EQ(cell.at("fill"), fill);
    EXPECT_EQ(cell.at("alignment"), (json{{"horizontal", "center"}, {"vertical", "center"}, {"wrap", true}}));
    EXPECT_EQ(cell.at("border"), thin_border());
}

// Builds the fill JSON the reader reports for a solid fill of the given colour.
json solid(const char* colour) { return {{"type", "solid"}, {"color", colour}}; }

// Runs fn in a child process without the rights of root, so that file permissions apply.
std::string run_unprivileged(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    // Only the child takes this branch; fork returns the child's pid to the parent.
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        // Rights are dropped only when running as root, and the group goes first because once the
        // user id changes the process may no longer change its group; on failure the child reports
        // a text no expectation matches.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            text = "setuid failed";
        } else {
            text = fn();
        }
        // _exit ends the child without unwinding its stack or running exit handlers, so the child
        // never deletes the shared temporary folder or flushes copied output buffers.
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closed its write end, so read returns 0 once the child exits and this loop ends.
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Waiting reaps the child, so no finished child process is left behind between calls.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Runs the test body in the temporary folder, for the relative paths callers may pass.
class InFolder {
public:
    // The previous folder is saved before switching and restored by the destructor, so a failed
    // assertion that leaves the test early still restores it.
    explicit InFolder(const fs::path& p) : previous_(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Each test gets a fresh temporary folder and a helper whose clock never moves, so every
// time-stamped name is predictable.
class ExcelExport : public ::testing::Test {
protected:
    TempDir dir;
    // The helper shares this clock, so the stamp it writes is always STAMP.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 14, 30, 0});
    ExcelHelper helper{clock};

    // Full path of the stamped workbook an export with this base name produces in the temporary
    // folder.
    std::string stamped(const std::string& name) const { return dir.file(name + "_" + STAMP + ".xlsx"); }
};

}  // namespace

TEST_F(ExcelExport, SavePathForcesXlsxAddsTimeStampAndKeepsTheFolder) {
    struct Case {
        std::string filename;
        bool stamp;
        std::string expected;
    };
    // Cases: the last extension is always replaced by ".xlsx" (".csv", ".tar.gz" to ".tar.xlsx"),
    // ".XLSX" becomes lower case, a name without extension gains one, dots in folder names are
    // left alone, and the stamp goes between name and extension.
    const Case cases[] = {
        {"energy_report.xlsx", true, "energy_report_20260905_143000.xlsx"},
        {"report.csv", true, "report_20260905_143000.xlsx"},
        {"out/报表", true, "out/报表_20260905_143000.xlsx"},
        {"a.XLSX", false, "a.xlsx"},
        {"dir.v2/archive.tar.gz", false, "dir.v2/archive.tar.xlsx"},
        {"/data//exports//x.txt", true, "/data//exports/x_20260905_143000.xlsx"},
        {"/x", false, "/x.xlsx"},
    };
    // _build_save_path is called directly with no file written; the doubled slash next to the file
    // name becomes single while an earlier one stays.
    for (const Case& c : cases)
        EXPECT_EQ(helper._build_save_path(c.filename, c.stamp), c.expected) << c.filename;
    // The three-byte name holds a null inside it; the export fails with a message rather than
    // writing under a cut-off name.
    EXPECT_EQ(helper.export_to_excel({}, {"a"}, std::string("a\0b", 3)).text,
              "文件名处理失败：embedded null byte");
}

TEST_F(ExcelExport, RelativePathsAreSavedInTheWorkingFolderCreatingMissingFolders) {
    // Relative names below resolve against the temporary folder, and the old working folder
    // returns when the test ends.
    InFolder here(dir.path());
    // The reported text is the relative path as built, not an absolute one.
    const auto csv = helper.export_to_excel({{1}}, {"n"}, "report.csv");
    EXPECT_TRUE(csv.success);
    EXPECT_EQ(csv.text, "report_20260905_143000.xlsx");
    EXPECT_TRUE(fs::is_regular_file(stamped("report")));

    // The missing "out" folder is created for the export.
    const auto nested = helper.export_energy_report({}, "out/报表");
    EXPECT_TRUE(nested.success);
    EXPECT_EQ(nested.text, "out/报表_20260905_143000.xlsx");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "报表_20260905_143000.xlsx"));

    // Without a time stamp only the extension is lower-cased, and an empty table still gets its
    // header row, so the sheet has one row.
    const auto plain = helper.export_to_excel({}, {"n"}, "a.XLSX", "S", false);
    EXPECT_EQ(plain.text, "a.xlsx");
    EXPECT_EQ(sheet_named(read_xlsx(dir.file("a.xlsx")), "S").at("max_row"), 1);
}

TEST_F(ExcelExport, AnExistingFileIsReplaced) {
    const std::string path = dir.file("t.xlsx");
    { std::ofstream(path) << "not a workbook, and longer than nothing"; }
    // The target holds plain text, not a workbook; the export must overwrite it rather than try to
    // open it.
    ASSERT_TRUE(helper.export_to_excel({{"new"}}, {"h"}, path, "S", false).success);
    EXPECT_EQ(read_xlsx(path)[0].at("cells").at("A2").at("value"), "new");
}

TEST_F(ExcelExport, SheetNameRule) {
    EXPECT_EQ(ExcelHelper::_safe_sheet_name("能耗/日报[1]"), "能耗_日报_1_");
    EXPECT_EQ(ExcelHelper::_safe_sheet_name("a\\b:c?d*e"), "a_b_c_d_e");
    EXPECT_EQ(ExcelHelper::_safe_sheet_name(""), "Sheet1");
    const std::string forty =
        "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    // The 31-character limit counts characters, not bytes: forty three-byte Chinese characters are
    // cut to 31 of them, 93 bytes.
    EXPECT_EQ(ExcelHelper::_safe_sheet_name(forty), forty.substr(0, 31 * 3));
    EXPECT_EQ(ExcelHelper::_safe_sheet_name(std::string(40, 'x')), std::string(31, 'x'));

    const auto r1 = helper.export_to_excel({}, {"h"}, dir.file("s1.xlsx"), "能耗/日报[1]", false);
    const auto r2 = helper.export_to_excel({}, {"h"}, dir.file("s2.xlsx"), forty, false);
    const auto r3 = helper.export_to_excel({}, {"h"}, dir.file("s3.xlsx"), "", false);
    ASSERT_TRUE(r1.success && r2.success && r3.success) << r1.text << r2.text << r3.text;
    // One reader run checks that the names survive into the written workbooks too.
    const json read = read_xlsx_all({r1.text, r2.text, r3.text});
    EXPECT_EQ(read.at(r1.text)[0].at("name"), "能耗_日报_1_");
    EXPECT_EQ(read.at(r2.text)[0].at("name"), forty.substr(0, 31 * 3));
    EXPECT_EQ(read.at(r3.text)[0].at("name"), "Sheet1");
}

TEST_F(ExcelExport, GenericTableKeepsTypesStylesEveryCellAndSizesColumns) {
    const std::vector<std::string> headers{"区域", "名称", "数值(单位：千瓦时)", "编号"};
    // Rows are of uneven length: one reaches past the headers, one holds a single value, and one
    // holds only a NaN.
    const std::vector<std::vector<Value>> data{
        {"机房A", std::string(60, 'x'), 12, 1234567890123.0},
        {nullptr, "=1+1", 2.5, "n", "beyond the headers, not measured at all"},
        {"机房B"},
        {std::numeric_limits<double>::quiet_NaN()},
    };
    // A ".csv" name is still written as a stamped ".xlsx" file.
    const auto result = helper.export_to_excel(data, headers, dir.file("table.csv"), "数据");
    ASSERT_TRUE(result.success) << result.text;
    EXPECT_EQ(result.text, stamped("table"));

    const json sheets = read_xlsx(result.text);
    ASSERT_EQ(sheets.size(), 1u);
    const json& s = sheets[0];
    EXPECT_EQ(s.at("name"), "数据");
    EXPECT_EQ(values(s, {"A1", "B1", "C1", "D1", "E1"}),
              (json{"区域", "名称", "数值(单位：千瓦时)", "编号", nullptr}));
    for (const char* ref : {"A1", "B1", "C1", "D1"}) expect_header_style(s.at("cells").at(ref));

    const json& cells = s.at("cells");
    // An integer value stays an integer in the sheet, not a float.
    EXPECT_EQ(cells.at("C2").at("type"), "int");
    EXPECT_EQ(cells.at("C2").at("value"), 12);
    EXPECT_EQ(cells.at("D2").at("value"), 1234567890123.0);
    EXPECT_EQ(cells.at("C3").at("type"), "float");
    EXPECT_EQ(cells.at("C3").at("value"), 2.5);
    EXPECT_EQ(cells.at("B3").at("value"), "=1+1");  // a text, never a formula
    EXPECT_EQ(cells.at("B3").at("data_type"), "s");
    EXPECT_EQ(cells.at("E3").at("value"), "beyond the headers, not measured at all");
    EXPECT_EQ(cells.at("A3").at("value"), nullptr);  // a missing value: an empty, styled cell
    EXPECT_EQ(cells.at("A5").at("value"), "nan");    // no NaN in a spreadsheet
    // A short row gets no cells beyond its own values.
    EXPECT_FALSE(cells.contains("B4"));
    for (const char* ref : {"A2", "B2", "C2", "D2", "A3", "C3", "E3", "A4", "A5"}) {
        SCOPED_TRACE(ref);
        expect_body_style(cells.at(ref));
    }

    // 机房A is 5 wide, so 区域 gets the minimum; 60 characters give the maximum; the Chinese header
    // is 18 wide (2 per Chinese character); 1234567890123.0 is 15 wide. E has no header.
    EXPECT_EQ(set_width(s, "A"), 10);
    // Widths are the longest text plus 2, kept between 10 and 50: 7 for A rises to 10, 62 for B
    // falls to 50.
    EXPECT_EQ(set_width(s, "B"), 50);
    // 18 plus 2.
    EXPECT_EQ(set_width(s, "C"), 20);
    // 15 plus 2.
    EXPECT_EQ(set_width(s, "D"), 17);
    // A column with no header is written but never sized.
    EXPECT_EQ(set_width(s, "E"), 0);
}

TEST_F(ExcelExport, EnergyReportGroupsByDeviceInOrderOfFirstAppearance) {
    // SRV-001 appears first and third, UPS-01 second; the last record has no device name, so it
    // falls into its own group.
    const std::vector<ExportRecord> records{
        {{"device_name", "SRV-001"},
         {"device_type", "服务器"},
         {"cabinet", "A-01"},
         {"power_kw", 4},
         {"energy_kwh", 1.25},
         {"record_time", "2026-09-05 10:00:00"},
         {"voltage", 220.5},
         {"remark", "首条"}},
        {{"device_name", "UPS-01"}, {"energy_kwh", ""}},
        {{"device_name", "SRV-001"},
         {"device_type", "其他"},
         {"power_kw", 6.0},
         {"energy_kwh", "0.5"},
         {"record_time", "2026-09-05 09:00:00"}},
        {{"power_kw", 1.23456}, {"record_time", "2026-09-05 08:00:00"}, {"power_factor", nullptr}},
    };
    // The name already ends in ".xlsx", so only the stamp is added.
    const auto result = helper.export_energy_report(records, dir.file("energy_report.xlsx"));
    ASSERT_TRUE(result.success) << result.text;
    EXPECT_EQ(result.text, stamped("energy_report"));
    const json sheets = read_xlsx(result.text);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].at("name"), "汇总");
    EXPECT_EQ(sheets[1].at("name"), "明细");

    const json& sum = sheets[0];
    EXPECT_EQ(values(sum, {"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1", "I1"}),
              (json{"设备名称", "设备类型", "机柜", "记录条数", "总能耗(kWh)", "平均功率(kW)", "最大功率(kW)",
                    "最小功率(kW)", "数据时间范围"}));
    // Energy 1.25 plus the text "0.5" gives 1.75; powers 4 and 6 give an average of 5, a maximum
    // of 6 and a minimum of 4; type and cabinet come from the group's first record; the range runs
    // from the earliest time to the latest, whatever their input order.
    EXPECT_EQ(
        values(sum, {"A2", "B2", "C2", "D2", "E2", "F2", "G2", "H2", "I2"}),
        (json{"SRV-001", "服务器", "A-01", 2, 1.75, 5, 6, 4, "2026-09-05 09:00:00 ~ 2026-09-05 10:00:00"}));
    EXPECT_EQ(sum.at("cells").at("D2").at("type"), "int");
    // The empty-text energy counts as 0, and absent powers become 0 rather than empty cells; a
    // group with no times has no range.
    EXPECT_EQ(values(sum, {"A3", "B3", "C3", "D3", "E3", "F3", "G3", "H3", "I3"}),
              (json{"UPS-01", nullptr, nullptr, 1, 0, 0, 0, 0, nullptr}));
    EXPECT_EQ(sum.at("cells").at("F3").at("type"), "int");  // a number, not an empty cell
    // The group without a name is labelled 未知, the power is rounded to three places (1.23456 to
    // 1.235), and a single time shows alone without "~".
    EXPECT_EQ(values(sum, {"A4", "D4", "F4", "G4", "H4", "I4"}),
              (json{"未知", 1, 1.235, 1.235, 1.235, "2026-09-05 08:00:00"}));
    // Three groups plus the header row.
    EXPECT_EQ(sum.at("max_row"), 4);
    expect_header_style(sum.at("cells").at("I1"));
    for (const char* ref : {"A2", "E2", "I2", "B3", "I3"}) expect_body_style(sum.at("cells").at(ref));
    // Summary widths follow the header texts alone (the range text is much wider).
    EXPECT_EQ(set_width(sum, "A"), 10);
    // The width of 总能耗(kWh): 6 for three Chinese characters, 5 for "(kWh)", plus 2.
    EXPECT_EQ(set_width(sum, "E"), 13);
    // Six Chinese characters are 12, plus 2.
    EXPECT_EQ(set_width(sum, "I"), 14);

    const json& detail = sheets[1];
    EXPECT_EQ(values(detail, {"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1", "I1", "J1", "K1", "L1"}),
              (json{"序号", "记录时间", "设备名称", "设备类型", "机柜", "功率(kW)", "电压(V)", "电流(A)",
                    "功率因数", "能耗(kWh)", "温度(°C)", "备注"}));
    // The detail sheet numbers records from 1 in input order, and absent fields are left empty.
    EXPECT_EQ(values(detail, {"A2", "B2", "C2", "D2", "E2", "F2", "G2", "H2", "I2", "J2", "K2", "L2"}),
              (json{1, "2026-09-05 10:00:00", "SRV-001", "服务器", "A-01", 4, 220.5, nullptr, nullptr, 1.25,
                    nullptr, "首条"}));
    // Record 3, "0.5" included, is copied as given: no conversion on the detail sheet.
    EXPECT_EQ(values(detail, {"A4", "F4", "J4"}), (json{3, 6, "0.5"}));  // values unchanged
    EXPECT_EQ(detail.at("cells").at("J4").at("type"), "str");
    // The record without a device name gets no 未知 label here.
    EXPECT_EQ(values(detail, {"A5", "C5"}), (json{4, nullptr}));
    expect_body_style(detail.at("cells").at("H2"));
    EXPECT_EQ(set_width(detail, "B"), 21);  // by the record times
    EXPECT_EQ(set_width(detail, "K"), 11);  // 温度(°C): ° is above code 127
}

TEST_F(ExcelExport, CarbonReportSummaryLabelsAndDetailWithFactor) {
    // Summary fields arrive mixed as text and numbers; the expected cells show which are
    // converted.
    const ExportRecord summary{{"report_period", "2026年9月"},     {"carbon_factor", "0.6"},
                               {"total_energy_kwh", "1234.56789"}, {"reduction_target_kg", 50000},
                               {"achievement_rate", 12.5},         {"device_count", 40}};
    const std::vector<ExportRecord> records{
        {{"record_time", "2026-09-05 10:00:00"},
         {"device_name", "SRV-001"},
         {"device_type", "服务器"},
         {"energy_kwh", 2.5},
         {"remark", "r"}},
        {{"device_name", "UPS-01"}},
    };
    const auto result = helper.export_carbon_report(records, summary, dir.file("carbon.xlsx"));
    ASSERT_TRUE(result.success) << result.text;
    const json sheets = read_xlsx(result.text);
    ASSERT_EQ(sheets.size(), 2u);
    const json& sum = sheet_named(sheets, "汇总");
    // The summary is a label-and-value list down columns A and B, not a table with a header row.
    EXPECT_EQ(values(sum, {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"}),
              (json{"报告期", "电网碳排放因子 (kg CO₂/kWh)", "总能耗 (kWh)", "累计碳排放 (kg CO₂)",
                    "年度减排目标 (kg CO₂)", "目标完成率 (%)", "统计设备数", "数据时间范围"}));
    // The text factor "0.6" stays text, total energy is rounded to three places (1234.56789 to
    // 1234.568), accumulated emissions read 0 although the detail rows total 1.5, and the range is
    // empty.
    EXPECT_EQ(values(sum, {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"}),
              (json{"2026年9月", "0.6", 1234.568, 0, 50000, 12.5, 40, nullptr}));
    // Labels use the header font and fill but are right-aligned and not wrapped.
    const json& label = sum.at("cells").at("A2");
    EXPECT_EQ(label.at("font"), sheets[1].at("cells").at("A1").at("font"));  // the header font
    EXPECT_EQ(label.at("fill"), solid("313244"));
    EXPECT_EQ(label.at("alignment"),
              (json{{"horizontal", "right"}, {"vertical", "center"}, {"wrap", false}}));
    EXPECT_EQ(label.at("border"), thin_border());
    const json& value = sum.at("cells").at("B8");
    EXPECT_EQ(value.at("font").at("size"), 11);
    EXPECT_EQ(value.at("fill").at("type"), nullptr);
    EXPECT_EQ(value.at("alignment"), (json{{"horizontal", "left"}, {"vertical", "center"}, {"wrap", false}}));
    EXPECT_EQ(value.at("border"), thin_border());
    // Both summary widths are fixed, not measured.
    EXPECT_EQ(set_width(sum, "A"), 30);
    EXPECT_EQ(set_width(sum, "B"), 25);

    const json& detail = sheet_named(sheets, "明细");
    EXPECT_EQ(values(detail, {"A1", "B1", "C1", "D1", "E1", "F1", "G1"}),
              (json{"序号", "记录时间", "设备名称", "设备类型", "能耗(kWh)", "碳排放(kg CO₂)", "备注"}));
    // Emissions are energy times factor: 2.5 times 0.6 gives 1.5.
    EXPECT_EQ(values(detail, {"A2", "B2", "C2", "D2", "E2", "F2", "G2"}),
              (json{1, "2026-09-05 10:00:00", "SRV-001", "服务器", 2.5, 1.5, "r"}));
    // Missing energy counts as 0, so the emissions are 0 too.
    EXPECT_EQ(values(detail, {"A3", "C3", "D3", "E3", "F3"}), (json{2, "UPS-01", nullptr, 0, 0}));
    expect_body_style(detail.at("cells").at("F2"));
    EXPECT_EQ(set_width(detail, "B"), 21);

    // Without a usable factor the default one applies.
    const std::vector<ExportRecord> no_factor{{},
                                              {{"carbon_factor", nullptr}},
                                              {{"carbon_factor", ""}},
                                              {{"carbon_factor", 0}},
                                              {{"carbon_factor", "0"}}};
    // Each summary gets its own file, so that one reader run checks all of them.
    std::vector<std::string> paths;
    // Every case exports the same 10 kWh record, so one expected product covers all five.
    for (std::size_t i = 0; i < no_factor.size(); ++i) {
        const auto r = helper.export_carbon_report({{{"energy_kwh", 10}}}, no_factor[i],
                                                   dir.file("default" + std::to_string(i)));
        ASSERT_TRUE(r.success) << r.text;
        paths.push_back(r.text);
    }
    // Equal products for the absent, null, empty and zero factors show that each falls back to the
    // same default.
    const json read = read_xlsx_all(paths);
    for (const std::string& p : paths)
        EXPECT_EQ(values(sheet_named(read.at(p), "明细"), {"F2"}), (json{5.703})) << p;
}

TEST_F(ExcelExport, AlarmReportKeepsOrderAndFillsTheLevelCell) {
    // Times are out of order on purpose; the report keeps the input order and does not sort.
    const std::vector<ExportRecord> records{
        {{"alarm_time", "2026-09-05 12:00:00"},
         {"alarm_type", "能耗突增"},
         {"alarm_level", "一般"},
         {"device_name", "SRV-001"},
         {"cabinet", "A-01"},
         {"message", "功率较基准升高 35%"},
         {"status", "未处理"}},
        {{"alarm_time", "2026-09-05 08:00:00"},
         {"alarm_level", "紧急"},
         {"handler", "张三"},
         {"handle_time", "2026-09-05 09:00:00"}},
        {{"alarm_level", "严重"}},
        {{"alarm_level", "提示"}},
        {{"message", std::string(70, 'm')}},
    };
    const auto result = helper.export_alarm_report(records, dir.file("alarm.xlsx"));
    ASSERT_TRUE(result.success) << result.text;
    const json sheets = read_xlsx(result.text);
    ASSERT_EQ(sheets.size(), 1u);
    const json& s = sheets[0];
    EXPECT_EQ(s.at("name"), "告警记录");
    EXPECT_EQ(values(s, {"A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1", "I1", "J1"}),
              (json{"序号", "告警时间", "告警类型", "告警级别", "关联设备", "机柜", "告警描述", "处理状态",
                    "处理时间", "处理人"}));
    // Handling time and handler are empty when the record leaves them out.
    EXPECT_EQ(values(s, {"A2", "B2", "C2", "D2", "E2", "F2", "G2", "H2", "I2", "J2"}),
              (json{1, "2026-09-05 12:00:00", "能耗突增", "一般", "SRV-001", "A-01", "功率较基准升高 35%",
                    "未处理", nullptr, nullptr}));
    // The second record stays second although its time is earlier.
    EXPECT_EQ(values(s, {"A3", "B3", "I3", "J3"}),
              (json{2, "2026-09-05 08:00:00", "2026-09-05 09:00:00", "张三"}));

    const json& cells = s.at("cells");
    // Each known alarm level fills only its own level cell; C2 in the same row stays unfilled.
    expect_body_style(cells.at("D2"), solid("89B4FA"));
    expect_body_style(cells.at("D3"), solid("F38BA8"));
    expect_body_style(cells.at("D4"), solid("F9E2AF"));
    expect_body_style(cells.at("D5"));  // "提示": no fill
    // A record without a level gets no fill either.
    expect_body_style(cells.at("D6"));
    expect_body_style(cells.at("C2"));
    // Measured like the detail times: 19 characters plus 2.
    EXPECT_EQ(set_width(s, "B"), 21);
    EXPECT_EQ(set_width(s, "G"), 40);  // fixed, whatever the descriptions
    // The header 处理人 is 6 wide plus 2, so the minimum of 10 applies.
    EXPECT_EQ(set_width(s, "J"), 10);
}

TEST_F(ExcelExport, CostReportPeriodsTotalNotesAndFixedWidths) {
    // Peak gives no cost, so it is worked out: 100 times 1.2 is 120.
    const ExportRecord peak{{"energy_kwh", 100}, {"price_per_kwh", 1.2}, {"hours_range", "9-12,14-17,19-22"}};
    // Valley's energy is text and its cost an empty text; the expected row shows the empty cost as
    // 0, not as 50 times 0.4.
    const ExportRecord valley{{"energy_kwh", "50"}, {"price_per_kwh", 0.4}, {"cost", ""}};
    // A given cost is used as written but rounded: 35.004 shows as 35.
    const ExportRecord flat{{"energy_kwh", 50.0}, {"price_per_kwh", "0.7"}, {"cost", 35.004}};
    const auto result = helper.export_cost_report(peak, valley, flat, dir.file("cost.xlsx"));
    ASSERT_TRUE(result.success) << result.text;
    const json sheets = read_xlsx(result.text);
    ASSERT_EQ(sheets.size(), 1u);
    const json& s = sheets[0];
    EXPECT_EQ(s.at("name"), "电费成本");
    EXPECT_EQ(values(s, {"A1", "B1", "C1", "D1", "E1", "F1"}),
              (json{"时段类型", "时段配置", "电价(元/kWh)", "总能耗(kWh)", "电费(元)", "占总能耗比(%)"}));
    EXPECT_EQ(values(s, {"A2", "B2", "C2", "D2", "E2", "F2"}),
              (json{"峰时", "9-12,14-17,19-22", 1.2, 100, 120, 50}));
    EXPECT_EQ(values(s, {"A3", "B3", "C3", "D3", "E3", "F3"}), (json{"谷时", nullptr, 0.4, 50, 0, 25}));
    EXPECT_EQ(values(s, {"A4", "B4", "C4", "D4", "E4", "F4"}), (json{"平时", nullptr, 0.7, 50, 35, 25}));
    // Totals are 100+50+50 = 200 and 120+0+35 = 155; shares are each energy over 200, 50, 25 and
    // 25, with the total at 100.
    EXPECT_EQ(values(s, {"A5", "B5", "C5", "D5", "E5", "F5"}),
              (json{"合计", nullptr, nullptr, 200, 155, 100}));

    const json& cells = s.at("cells");
    expect_header_style(cells.at("F1"));
    // The three period labels each have their own fill, in bold 11-point, unlike the body cells.
    for (const auto& [ref, colour] : {std::pair{"A2", "F38BA8"}, {"A3", "A6E3A1"}, {"A4", "F9E2AF"}}) {
        SCOPED_TRACE(ref);
        const json& label = cells.at(ref);
        EXPECT_EQ(label.at("fill"), solid(colour));
        EXPECT_EQ(label.at("font").at("bold"), true);
        EXPECT_EQ(label.at("font").at("size"), 11);
        EXPECT_EQ(label.at("border"), thin_border());
        EXPECT_EQ(label.at("alignment"),
                  (json{{"horizontal", "center"}, {"vertical", "center"}, {"wrap", true}}));
    }
    expect_body_style(cells.at("B3"));
    expect_body_style(cells.at("F4"));
    // The total row copies the header colours but in 11-point.
    for (const char* ref : {"A5", "B5", "F5"}) {
        SCOPED_TRACE(ref);
        const json& total = cells.at(ref);
        EXPECT_EQ(
            total.at("font"),
            (json{
                {"name", "微软雅黑"}, {"size", 11}, {"bold", true}, {"italic", false}, {"color", "FFFFFF"}}));
        EXPECT_EQ(total.at("fill"), solid("313244"));
        EXPECT_EQ(total.at("border"), thin_border());
        EXPECT_EQ(total.at("alignment"),
                  (json{{"horizontal", "center"}, {"vertical", "center"}, {"wrap", true}}));
    }
    // One blank row separates the table from the notes.
    EXPECT_FALSE(cells.contains("A6"));
    // The notes sit in column A alone; B7 stays empty.
    EXPECT_EQ(values(s, {"A7", "A8", "A9", "A10", "B7"}),
              (json{"说明：", "- 峰谷平时段配置可在系统设置中修改", "- 电费 = 时段能耗 × 对应电价",
                    "- 数据仅供参考，实际账单以电力公司为准", nullptr}));
    EXPECT_EQ(
        cells.at("A7").at("font"),
        (json{{"name", "微软雅黑"}, {"size", 11}, {"bold", true}, {"italic", false}, {"color", nullptr}}));
    EXPECT_EQ(
        cells.at("A9").at("font"),
        (json{{"name", "微软雅黑"}, {"size", 10}, {"bold", false}, {"italic", true}, {"color", nullptr}}));
    // The note lines carry no borders.
    EXPECT_EQ(cells.at("A9").at("border").at("left").at("style"), nullptr);
    // The cost report's widths are fixed per column, not measured from the contents.
    const std::pair<const char*, double> widths[] = {{"A", 10}, {"B", 20}, {"C", 14},
                                                     {"D", 16}, {"E", 14}, {"F", 18}};
    for (const auto& [column, width] : widths) EXPECT_EQ(set_width(s, column), width) << column;
}

TEST_F(ExcelExport, CostReportWithoutEnergyHasZeroSharesAndAFullTotal) {
    // The valley is an empty record, and flat has an empty-text energy; every energy comes out as
    // 0.
    const auto result = helper.export_cost_report({{"energy_kwh", 0}, {"price_per_kwh", 1.2}}, {},
                                                  {{"energy_kwh", ""}}, dir.file("zero.xlsx"));
    ASSERT_TRUE(result.success) << result.text;
    const json s = read_xlsx(result.text)[0];
    // With zero total energy each share is 0, avoiding a division by zero.
    EXPECT_EQ(values(s, {"D2", "E2", "F2", "C3", "D3", "E3", "F3", "F4"}), (json{0, 0, 0, 0, 0, 0, 0, 0}));
    // The total row still shows 100 as its share even when every period is 0.
    EXPECT_EQ(values(s, {"D5", "E5", "F5"}), (json{0, 0, 100}));
}

TEST_F(ExcelExport, FailuresNameTheOperationAndWriteNothing) {
    // Any numeric field given this text fails its report with the same conversion message.
    const Value bad("abc");
    const std::string reason = "could not convert string to float: 'abc'";
    struct Case {
        std::function<ExportResult(const std::string&)> run;
        std::string expected;
    };
    // Each case names which report failed, with the cause after it, and targets the same file
    // name.
    const Case cases[] = {
        {[&](const std::string& f) {
             return helper.export_energy_report({{{"energy_kwh", bad}}}, f);
         },
         "能耗报告导出失败：" + reason},
        {[&](const std::string& f) {
             return helper.export_energy_report({{{"power_kw", bad}}}, f);
         },
         "能耗报告导出失败：" + reason},
        {[&](const std::string& f) {
             return helper.export_carbon_report({{{"energy_kwh", bad}}}, {}, f);
         },
         "碳排放报告导出失败：" + reason},
        {[&](const std::string& f) {
             return helper.export_carbon_report({}, {{"carbon_factor", bad}}, f);
         },
         "碳排放报告导出失败：" + reason},
        {[&](const std::string& f) {
             return helper.export_cost_report({}, {{"cost", bad}}, {}, f);
         },
         "电费报告导出失败：" + reason},
        {[&](const std::string& f) {
             return helper.export_cost_report({}, {}, {{"price_per_kwh", bad}}, f);
         },
         "电费报告导出失败：" + reason},
        {[&](const std::string& f) { return helper.export_to_excel({{1}}, {}, f); }, "headers 不能为空"},
        {[&](const std::string& f) { return helper.export_to_excel({}, {"h"}, f, "'报表'"); },
         "保存 Excel 失败：Worksheet name cannot start or end with an apostrophe."},
    };
    for (const Case& c : cases) {
        const auto result = c.run(dir.file("bad.xlsx"));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.text, c.expected);
    }
    // No failure above left any file behind, not even a stamped one or a temporary one.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A folder in the way of the file, and a file in the way of the folder.
    fs::create_directories(dir.path() / ("dir_" + STAMP + ".xlsx"));
    // The stamped name is taken by a folder; the message carries the stamped path.
    EXPECT_EQ(helper.export_alarm_report({}, dir.file("dir.xlsx")).text,
              "告警报告导出失败：[Errno 21] Is a directory: '" + stamped("dir") + "'");
    { std::ofstream(dir.file("plain")) << "x"; }
    // A plain file stands where the folder should be, and the message names the full target path.
    EXPECT_EQ(helper.export_to_excel({}, {"h"}, dir.file("plain/x.xlsx"), "S", false).text,
              "保存 Excel 失败：[Errno 20] Not a directory: '" + dir.file("plain/x.xlsx") + "'");
}

TEST_F(ExcelExport, AFileThatCannotBeWrittenForLackOfPermissionIsReportedAsOccupied) {
    // The folder and an existing report belong to this process; the export runs without the rights
    // of root (which ignores file modes) and may neither replace the file nor create new ones.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The existing report uses the exact stamped name the first export will build.
    const std::string existing = stamped("locked");
    { std::ofstream(existing) << "old"; }
    // The file becomes read-only for everyone, so the unprivileged export cannot replace it.
    fs::permissions(existing, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Without root the child keeps this process's user, so the folder itself must lose its owner's
    // write right for creating files to fail.
    if (::geteuid() != 0) fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);

    // Each export runs in a child process and returns only its message text through the pipe.
    const std::string replaced = run_unprivileged([&] {
        return helper.export_energy_report({{{"device_name", "SRV-001"}}}, dir.file("locked.xlsx")).text;
    });
    // Lacking permission is reported with the "file in use" message for the stamped path.
    EXPECT_EQ(replaced, "文件被占用，请先关闭 " + existing + " 后重试");
    // The cost report with three empty periods also builds a stamped name from "new".
    const std::string fresh =
        run_unprivileged([&] { return helper.export_cost_report({}, {}, {}, dir.file("new")).text; });
    EXPECT_EQ(fresh, "文件被占用，请先关闭 " + stamped("new") + " 后重试");
    // Creating the missing folder "sub" fails the same way, and the message uses the path as
    // given.
    const std::string folder = run_unprivileged(
        [&] { return helper.export_to_excel({}, {"h"}, dir.file("sub/x.xlsx"), "S", false).text; });
    EXPECT_EQ(folder, "文件被占用，请先关闭 " + dir.file("sub/x.xlsx") + " 后重试");

    // Write access returns so the checks below, and the temporary folder's removal, can work.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    std::ifstream in(existing);
    // The read-only report keeps its old content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_FALSE(fs::exists(stamped("new")));
}

// A workbook that cannot be written whole (here a disk that fills up) leaves nothing under the
// target's name and no temporary file beside it; a workbook that was there before stays as it was.
TEST_F(ExcelExport, AFullDiskLeavesNoBrokenFileAndKeepsTheOldOne) {
    // Mounting needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    // A 64 KiB tmpfs gives a disk that fills well before the large workbook is done.
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Declared after the mount, so the tmpfs is unmounted at the end of the test body even when an
    // assertion fails, and before the fixture removes the folder.
    struct Unmount {
        fs::path at;
        ~Unmount() { [[maybe_unused]] int rc = std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{small};

    // Old content is written first so the test can check it survives a failed export.
    const std::string target = (small / "report.xlsx").string();
    {
        std::ofstream old(target);
        old << "an earlier export";
    }
    // Text that does not compress: far more than 64 KiB inside the archive.
    std::mt19937 rng(5);
    // The generator has a fixed seed, so every run writes the same rows.
    std::vector<std::vector<Value>> rows;
    // 4000 rows of 40 random characters are 160,000 characters, far beyond 64 KiB.
    for (int r = 0; r < 4000; ++r) {
        std::string cell(40, ' ');
        // Characters run from '!' up to 89 places beyond it.
        for (char& c : cell) c = static_cast<char>('!' + rng() % 90);
        rows.push_back({r, cell});
    }
    const auto result =
        helper.export_to_excel(rows, {"序号", "内容"}, target, "数据", /*add_timestamp=*/false);
    // The export must report failure, not success with a cut-off file.
    EXPECT_FALSE(result.success) << result.text;
    std::ifstream in(target);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "an earlier export");
    // Only the old report may remain: no part-written or temporary file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(small)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.xlsx"});

    // A small workbook still fits, and replaces the old file whole.
    const auto fits = helper.export_to_excel({{1, "a"}}, {"序号", "内容"}, target, "数据", false);
    // Space from the failed attempt must have been freed for this to fit.
    EXPECT_TRUE(fits.success) << fits.text;
    // Larger than the 17 bytes of the old text, so the file was replaced by the new workbook.
    EXPECT_GT(fs::file_size(target), 1000u);
}
