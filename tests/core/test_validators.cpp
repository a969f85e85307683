/*
 * Pins each validator's result down to its exact text. Each returns a CheckResult of a pass flag
 * and a message, and every expectation compares the whole result with kPass or failed(message).
 * Text checks cover device names, cabinet ids, dates and hour ranges. The numeric checks take a
 * NumberArg built from text, a number, a Value or nothing, and share one table. sanitize_string is
 * traced step by step.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "base/row.h"
#include "base/validators.h"

using namespace ergovant;

namespace {
const CheckResult kPass{true, ""};
CheckResult failed(const std::string& message) { return {false, message}; }

// repeat counts copies, not bytes. 服 is three UTF-8 bytes, yet 50 copies pass and 51 fail, just as
// 51 ASCII letters do, so length is counted in characters.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
}  // namespace

TEST(ValidatorsText, DeviceNameEmptyAndLength) {
    EXPECT_EQ(validate_device_name(std::nullopt), failed("设备名称不能为空"));
    EXPECT_EQ(validate_device_name(" \t "), failed("设备名称不能为空"));
    EXPECT_EQ(validate_device_name(repeat("服", 50)), kPass);
    EXPECT_EQ(validate_device_name("  " + repeat("服", 50) + "  "),
              kPass);  // blanks at the ends do not count
    EXPECT_EQ(validate_device_name(repeat("服", 51)), failed("设备名称长度不能超过50个字符"));
    EXPECT_EQ(validate_device_name(repeat("a", 51)), failed("设备名称长度不能超过50个字符"));
}

TEST(ValidatorsText, DeviceNameForbiddenForms) {
    const std::string bad = "设备名称包含非法字符，禁止使用 SQL 关键字或特殊符号";
    for (const char* name :
         {"my update; ok", "Drop   TABLE x", "drop database", "x -- y", "a/*b", "b*/a", "DELETE from t",
          "insert\tINTO t", "union select 1", "update devices set a", "select name from devices",
          "设备，drop table", "(drop table)", "UPDATE x SET", "select\u3000from", "drop\ntable"})
        EXPECT_EQ(validate_device_name(name), failed(bad)) << name;
    // The words must stand alone and in that order, so dropped, tables, droptable, drop_table,
    // 设备drop and set update pass. A single hyphen or a lone slash is not taken as a comment
    // marker.
    for (const char* name :
         {"SRV-001", "update the settings", "dropped table", "drop tables", "droptable", "select\nfrom",
          "from x select", "set update", "delete-from", "1号服务器 A区", "设备drop table", "drop_table",
          "my_update set", "upset update", "x - y", "a/b*c"})
        EXPECT_EQ(validate_device_name(name), kPass) << name;
}

TEST(ValidatorsText, CabinetId) {
    // After trimming, the id is one ASCII letter of either case, an optional single hyphen, then
    // exactly three ASCII digits. Ä and full-width digits fail.
    for (const char* ok : {"A001", "b-123", " Z-999 ", "a000"})
        EXPECT_EQ(validate_cabinet_id(ok), kPass) << ok;
    const std::string bad = "机柜编号格式不正确，应为 '字母+3位数字'，例如 A001 或 A-001";
    for (const char* no :
         {"A0001", "AB001", "C01-A01", "A01", "A--001", "1001", "A-01", "Ä001", "A００1", "-001"})
        EXPECT_EQ(validate_cabinet_id(no), failed(bad)) << no;
    EXPECT_EQ(validate_cabinet_id(std::nullopt), failed("机柜编号不能为空"));
    EXPECT_EQ(validate_cabinet_id("   "), failed("机柜编号不能为空"));
}

TEST(ValidatorsText, DateString) {
    // Year, month and day are joined by all hyphens or all slashes, and month and day may drop
    // their leading zero. The date must exist, so 2024-02-29 passes and 2026-02-30 fails.
    for (const char* ok : {"2026-09-05", "2026/9/5", " 1970-01-01 ", "2099-12-31", "2024-02-29"})
        EXPECT_EQ(validate_date_str(ok), kPass) << ok;
    const std::string bad = "日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD";
    for (const char* no :
         {"2026-02-30", "2026-9/5", "05-09-2026", "2026-09-05 10:00:00", "26-9-5", "2026.09.05"})
        EXPECT_EQ(validate_date_str(no), failed(bad)) << no;
    // Years outside 1970 to 2099 get their own message showing the year as a number, so 0999
    // appears as 999.
    EXPECT_EQ(validate_date_str("1969-12-31"), failed("日期年份 1969 超出合理范围"));
    EXPECT_EQ(validate_date_str("2100/1/1"), failed("日期年份 2100 超出合理范围"));
    EXPECT_EQ(validate_date_str("0999-01-01"), failed("日期年份 999 超出合理范围"));
    EXPECT_EQ(validate_date_str(""), failed("日期字符串不能为空"));
    EXPECT_EQ(validate_date_str(std::nullopt), failed("日期字符串不能为空"));
}

TEST(ValidatorsText, HoursString) {
    // The text is a comma list of parts, each a single hour or start-end, with spaces allowed
    // around them. Starts run 0 to 23 and ends 0 to 24, and an end below the start, as in 23-7, is
    // accepted.
    for (const char* ok : {"9-12,14-17", "23-7", "22-24", "5-5", "0", " 9 - 12 , 23 ", "00-024"})
        EXPECT_EQ(validate_hours_str(ok), kPass) << ok;
    struct Case {
        const char* text;
        const char* message;
    };
    // Parts are numbered from 1. A leading sign counts as non-digit content, and a part with no
    // hyphen that is not a whole number is not a valid hour. An out-of-range single hour shows
    // 0024 as 24 but a huge one in full.
    const Case cases[] = {
        {"", "时段字符串不能为空"},
        {"  ", "时段字符串不能为空"},
        {"9-12,", "第 2 个时段为空"},
        {",9", "第 1 个时段为空"},
        {"9-12, ,3", "第 2 个时段为空"},
        {"24-3", "第 1 个时段起始小时 24 超出范围（0-23）"},
        {"1-2,3-25", "第 2 个时段结束小时 25 超出范围（0-24）"},
        {"9-12-15", "第 1 个时段 '9-12-15' 格式不正确，应为 'start-end'"},
        {"-5", "第 1 个时段 '-5' 包含非数字内容"},
        {"1-2, 9 - x ", "第 2 个时段 '9 - x' 包含非数字内容"},
        {"+9-12", "第 1 个时段 '+9-12' 包含非数字内容"},
        {"abc", "第 1 个时段 'abc' 不是有效的小时数字"},
        {"1.5", "第 1 个时段 '1.5' 不是有效的小时数字"},
        {"24", "第 1 个时段的小时 24 超出范围（0-23）"},
        {"0024", "第 1 个时段的小时 24 超出范围（0-23）"},
        {"99999999999999999999", "第 1 个时段的小时 99999999999999999999 超出范围（0-23）"},
        {"3,x-1,99", "第 2 个时段 'x-1' 包含非数字内容"},  // the first failing part decides
    };
    for (const auto& c : cases) EXPECT_EQ(validate_hours_str(c.text), failed(c.message)) << c.text;
    EXPECT_EQ(validate_hours_str(std::nullopt), failed("时段字符串不能为空"));
}

TEST(ValidatorsNumber, BoundsAndMessages) {
    struct Case {
        // A function pointer lets one table run every numeric validator.
        CheckResult (*fn)(NumberArg);
        NumberArg value;
        const char* message;  // "" = passes
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Checks run in this order: absent or empty, then number, then sign, then bounds. Spaces alone
    // count as not a number rather than empty, and nan fails both as text and as a double. inf
    // passes the number check and is too large, -inf is negative, and 1e5 is read as an exponent.
    // Bounds are inclusive, and a carbon factor of 0 fails the sign check before the lower bound.
    const Case cases[] = {
        {validate_power, "0", "功率值必须为正数"},
        {validate_power, " 12.5 ", ""},
        {validate_power, "  ", "功率值必须是数字"},
        {validate_power, "", "功率值不能为空"},
        {validate_power, std::nullopt, "功率值不能为空"},
        {validate_power, Value(), "功率值不能为空"},
        {validate_power, 10000, ""},
        {validate_power, 10000.01, "功率值过大（超过 10000 kW），请检查输入"},
        {validate_power, "1e5", "功率值过大（超过 10000 kW），请检查输入"},
        {validate_power, -3, "功率值必须为正数"},
        {validate_power, "nan", "功率值必须是数字"},
        {validate_power, nan, "功率值必须是数字"},
        {validate_power, "inf", "功率值过大（超过 10000 kW），请检查输入"},
        {validate_power, "12kW", "功率值必须是数字"},
        {validate_voltage, 0, ""},
        {validate_voltage, 380, ""},
        {validate_voltage, "380.0001", "电压值超出合理范围（0-380V），请检查输入"},
        {validate_voltage, -0.1, "电压值不能为负数"},
        {validate_voltage, "-inf", "电压值不能为负数"},
        {validate_voltage, "", "电压值不能为空"},
        {validate_voltage, "abc", "电压值必须是数字"},
        {validate_current, 0, ""},
        {validate_current, 5000, ""},
        {validate_current, 5001, "电流值过大（超过 5000A），请检查输入"},
        {validate_current, -1, "电流值不能为负数"},
        {validate_current, std::nullopt, "电流值不能为空"},
        {validate_current, "NaN", "电流值必须是数字"},
        {validate_price, 0, ""},
        {validate_price, 10, ""},
        {validate_price, "10.5", "电价过高（超过 10 元/kWh），请检查输入"},
        {validate_price, -0.5, "电价不能为负数"},
        {validate_price, "", "电价不能为空"},
        {validate_price, "¥1", "电价必须是数字"},
        {validate_carbon_factor, 0.01, ""},
        {validate_carbon_factor, 2.0, ""},
        {validate_carbon_factor, "0.5703", ""},
        {validate_carbon_factor, 0.005, "碳排放因子过小（低于 0.01），请检查输入"},
        {validate_carbon_factor, 0, "碳排放因子必须为正数"},
        {validate_carbon_factor, -1, "碳排放因子必须为正数"},
        {validate_carbon_factor, 2.01, "碳排放因子过大（超过 2.0），请检查输入"},
        {validate_carbon_factor, std::nullopt, "碳排放因子不能为空"},
        {validate_carbon_factor, "x", "碳排放因子必须是数字"},
    };
    for (const auto& c : cases) {
        const std::string expected = c.message;
        const CheckResult r = c.fn(c.value);
        EXPECT_EQ(r, expected.empty() ? kPass : failed(expected))
            << expected
            << " | value: " << (c.value.kind() == NumberArg::Kind::Text ? c.value.text() : "(number)");
    }
}

TEST(ValidatorsSanitize, StepsInOrder) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  it's  ok; --x ", "it''s ok x"},
        {"a-/**/-b", "a--b"},
        {"a\t\n\r b", "a b"},
        {"---", "-"},
        {"c:\\path\\x", "c:pathx"},
        {"设备\u3000\u3000A;", "设备 A"},
        {"'';", "''''"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_string(c.in), c.out) << c.in;
    EXPECT_EQ(sanitize_string(std::nullopt), "");
}
