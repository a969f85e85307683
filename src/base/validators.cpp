/*
 * Checks single user inputs (device names, cabinet ids, dates, hour lists and numeric readings)
 * and returns a CheckResult whose message is ready to show. Device names go through NameScanner,
 * which decodes the text to code points, lower-cases ASCII and looks for SQL keyword pairs as
 * whole words, using is_word_char and its sorted range table for word boundaries. Every numeric
 * check reads its argument through read_number first, which settles "empty" and "not a number",
 * then applies its own bounds. sanitize_string trims, collapses white space and then runs
 * replace_all once per removed sequence.
 */
#include "base/validators.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <variant>

namespace ergovant {
namespace {

CheckResult ok() { return {true, {}}; }
CheckResult fail(std::string message) { return {false, std::move(message)}; }

// ---- Word characters ----
// A word character is a letter of any script, a digit or the underscore. Without a Unicode
// database at hand, every code point at or above U+0080 counts as a letter unless it lies in one of
// the punctuation, symbol, space, mark or private-use ranges below (Latin-1 punctuation, general
// punctuation, currency, arrows and mathematical symbols, box drawing and dingbats, CJK symbols and
// punctuation, full-width punctuation, emoji, ...). Chinese, Japanese and Korean characters, Latin
// letters with accents, Greek, Cyrillic and full-width letters and digits are therefore word
// characters: "删除drop table" holds no whole word "drop", while "删除，drop table" does.
struct CodeRange {
    char32_t first;
    char32_t last;
};
// Must stay sorted by first and free of overlaps: is_word_char finds the one candidate range with
// a binary search.
constexpr CodeRange kNonWordRanges[] = {
    {0x0080, 0x00A9},   {0x00AB, 0x00B1},   {0x00B4, 0x00B4},   {0x00B6, 0x00B8},    {0x00BB, 0x00BB},
    {0x00BF, 0x00BF},   {0x00D7, 0x00D7},   {0x00F7, 0x00F7},   {0x02C2, 0x02C5},    {0x02D2, 0x02DF},
    {0x02E5, 0x02EB},   {0x02ED, 0x02ED},   {0x02EF, 0x036F},   {0x037E, 0x037E},    {0x0387, 0x0387},
    {0x055A, 0x055F},   {0x0589, 0x058A},   {0x1680, 0x1680},   {0x2000, 0x206F},    {0x20A0, 0x20FF},
    {0x2190, 0x245F},   {0x249C, 0x24E9},   {0x2500, 0x2775},   {0x2794, 0x2BFF},    {0x2E00, 0x2FFF},
    {0x3000, 0x3004},   {0x3008, 0x3020},   {0x302A, 0x3030},   {0x3036, 0x3037},    {0x303D, 0x303F},
    {0x3099, 0x309C},   {0x30A0, 0x30A0},   {0x30FB, 0x30FB},   {0x31C0, 0x31EF},    {0x3200, 0x321E},
    {0x322A, 0x3247},   {0x3250, 0x3250},   {0x3260, 0x327F},   {0x328A, 0x32B0},    {0x32C0, 0x33FF},
    {0x4DC0, 0x4DFF},   {0xA490, 0xA4CF},   {0xD800, 0xF8FF},   {0xFE00, 0xFE6F},    {0xFEFF, 0xFEFF},
    {0xFF01, 0xFF0F},   {0xFF1A, 0xFF20},   {0xFF3B, 0xFF40},   {0xFF5B, 0xFF65},    {0xFFE0, 0xFFFF},
    {0x1F000, 0x1F0FF}, {0x1F10D, 0x1FAFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // upper_bound gives the first range starting after c, so only the range before it can hold c.
    // For c = 0x00D7 that range is {0x00D7, 0x00D7}, c is not past its end, and c is no word
    // character; for c = 0x4E00 it is {0x4DC0, 0x4DFF}, c lies past its end and counts as a
    // letter.
    const auto* it = std::upper_bound(std::begin(kNonWordRanges), std::end(kNonWordRanges), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it == std::begin(kNonWordRanges) || c > std::prev(it)->last;
}

// ---- Forbidden forms in a device name ----
class NameScanner {
public:
    // Only ASCII letters are lower-cased so the keyword lists match "DROP", "Drop" and "drop"
    // alike; other characters stay as decoded.
    explicit NameScanner(std::string_view text) : cps_(utf8_code_points(text)) {
        for (auto& c : cps_)
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    }

    // `word` (lower-case ASCII) stands at i as a whole word.
    bool word_at(std::size_t i, std::u32string_view word) const {
        // Bounds first, then the characters, then both neighbours: "dropped" fails on its
        // following "p", "xdrop" on its leading "x", and the start or end of the text counts as a
        // boundary.
        if (i + word.size() > cps_.size()) return false;
        if (std::u32string_view(cps_).substr(i, word.size()) != word) return false;
        if (i > 0 && is_word_char(cps_[i - 1])) return false;
        const std::size_t end = i + word.size();
        return end == cps_.size() || !is_word_char(cps_[end]);
    }

    // `first`, one or more blanks, then one of `seconds`, all whole words.
    bool word_blanks_word(std::u32string_view first,
                          std::initializer_list<std::u32string_view> seconds) const {
        for (std::size_t i = 0; i < cps_.size(); ++i) {
            if (!word_at(i, first)) continue;
            std::size_t j = i + first.size();
            const std::size_t blanks_from = j;
            while (j < cps_.size() && is_unicode_space(cps_[j])) ++j;
            // At least one blank is required between the two words; "drop table" and "DROP
            // Table" match, "drop.table" does not.
            if (j == blanks_from) continue;
            for (const auto second : seconds)
                if (word_at(j, second)) return true;
        }
        return false;
    }

    // `first` and later on the same line `second`, both whole words.
    bool word_then_word_on_line(std::u32string_view first, std::u32string_view second) const {
        std::size_t line_start = 0;
        // The condition uses <= so the empty line after a trailing newline is still visited; the
        // loop ends once line_start passes the end.
        while (line_start <= cps_.size()) {
            std::size_t line_end = cps_.find(U'\n', line_start);
            if (line_end == std::u32string::npos) line_end = cps_.size();
            // The earliest `first` of the line leaves the most room for `second`.
            std::size_t i = line_start;
            while (i < line_end && !word_at(i, first)) ++i;
            // When the line has no first, i equals line_end and nothing is tried; otherwise second
            // must begin after first ends and finish before the line does. So "update x set y"
            // matches, while "update x" then "set y" on the next line does not.
            for (std::size_t j = i + first.size(); i < line_end && j + second.size() <= line_end; ++j)
                if (word_at(j, second)) return true;
            line_start = line_end + 1;
        }
        return false;
    }

private:
    std::u32string cps_;
};

bool has_forbidden_form(std::string_view name) {
    // These sequences are refused anywhere in the raw text, even inside a word: "a--b" fails.
    for (const std::string_view seq : {"--", ";", "/*", "*/"})
        if (name.find(seq) != std::string_view::npos) return true;
    const NameScanner scan(name);
    return scan.word_blanks_word(U"drop", {U"table", U"database"}) ||
           scan.word_blanks_word(U"delete", {U"from"}) || scan.word_blanks_word(U"insert", {U"into"}) ||
           scan.word_blanks_word(U"union", {U"select"}) || scan.word_then_word_on_line(U"update", U"set") ||
           scan.word_then_word_on_line(U"select", U"from");
}

// ---- Numbers ----
struct NumberMessages {
    const char* empty;
    const char* not_a_number;
};

// The number, or the failed check for a missing, empty or unreadable value.
std::variant<double, CheckResult> read_number(const NumberArg& value, const NumberMessages& messages) {
    // Only a missing value or the text of length zero counts as empty; a text of blanks goes on to
    // number().
    if (value.is_missing() || (value.kind() == NumberArg::Kind::Text && value.text().empty()))
        return fail(messages.empty);
    // A NaN (also one written "nan") compares false with every bound and would pass every range
    // check, so it is refused as not a number.
    const auto v = value.number();
    if (!v) return fail(messages.not_a_number);
    return *v;
}

// ---- Hours ----
bool is_ascii_digits(std::string_view s) {
    // The empty text is refused, and only ASCII digits count, so "", "-5" and full-width digits
    // all fail.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of an all-digits text as it would be printed: leading zeros dropped, any length.
std::string digits_value_text(std::string_view digits) {
    // "007" gives "7" and "000" gives "0", so messages show the hour as a number.
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

bool digits_at_most(const std::string& value_text, int limit) {
    // The length test runs first, so stoi only ever sees one or two digits and cannot overflow;
    // "100" fails on length alone.
    return value_text.size() <= 2 && std::stoi(value_text) <= limit;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    // Matches are replaced left to right without overlap, and replaced text is not scanned again:
    // removing "--" from "---" leaves "-".
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, from.size()) == from) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

CheckResult validate_device_name(std::optional<std::string_view> name) {
    // Length is counted in code points after trimming: 50 Chinese characters pass, 51 fail.
    const std::string_view text = name ? trim_blanks(*name) : std::string_view{};
    if (text.empty()) return fail("设备名称不能为空");
    if (utf8_code_points(text).size() > 50) return fail("设备名称长度不能超过50个字符");
    if (has_forbidden_form(text)) return fail("设备名称包含非法字符，禁止使用 SQL 关键字或特殊符号");
    return ok();
}

CheckResult validate_cabinet_id(std::optional<std::string_view> cabinet) {
    const std::string_view text = cabinet ? trim_blanks(*cabinet) : std::string_view{};
    if (text.empty()) return fail("机柜编号不能为空");
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // text is non-empty here, so substr(1) is valid. One optional hyphen after the letter is
    // skipped: "A001" and "a-001" pass, while "A01", "AB001" and "A--001" fail.
    std::string_view digits = text.substr(1);
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    if (!is_letter(text[0]) || digits.size() != 3 || !is_ascii_digits(digits))
        return fail("机柜编号格式不正确，应为 '字母+3位数字'，例如 A001 或 A-001");
    return ok();
}

CheckResult validate_date_str(std::optional<std::string_view> s) {
    const std::string_view text = s ? trim_blanks(*s) : std::string_view{};
    if (text.empty()) return fail("日期字符串不能为空");
    // The dash pattern is tried first and the slash pattern only when it does not match; the
    // accepted years are 1970 to 2099, both included.
    auto dt = match_datetime_pattern(text, "%Y-%m-%d");
    if (!dt) dt = match_datetime_pattern(text, "%Y/%m/%d");
    if (!dt) return fail("日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD");
    if (dt->year < 1970 || dt->year > 2099) return fail(fmt::format("日期年份 {} 超出合理范围", dt->year));
    return ok();
}

CheckResult validate_hours_str(std::optional<std::string_view> s) {
    const std::string_view text = s ? trim_blanks(*s) : std::string_view{};
    if (text.empty()) return fail("时段字符串不能为空");
    std::string_view rest = text;
    // Parts are split on commas and numbered from 1 for the messages. "8-12, 14" passes; "8-12,"
    // fails on an empty part 2; each part is either "start-end" (start 0–23, end 0–24) or one hour
    // 0–23.
    for (int n = 1;; ++n) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = trim_blanks(rest.substr(0, comma));
        if (part.empty()) return fail(fmt::format("第 {} 个时段为空", n));
        const std::size_t hyphen = part.find('-');
        if (hyphen != std::string_view::npos) {
            // A second hyphen makes the part malformed: "8--12" fails here. A leading hyphen, as
            // in "-5", leaves an empty start and fails as non-digit content.
            if (part.find('-', hyphen + 1) != std::string_view::npos)
                return fail(fmt::format("第 {} 个时段 '{}' 格式不正确，应为 'start-end'", n, part));
            const std::string_view a = trim_blanks(part.substr(0, hyphen));
            const std::string_view b = trim_blanks(part.substr(hyphen + 1));
            if (!is_ascii_digits(a) || !is_ascii_digits(b))
                return fail(fmt::format("第 {} 个时段 '{}' 包含非数字内容", n, part));
            // Messages show values without leading zeros: "08-025" fails with end hour 25.
            const std::string start = digits_value_text(a);
            const std::string end = digits_value_text(b);
            if (!digits_at_most(start, 23))
                return fail(fmt::format("第 {} 个时段起始小时 {} 超出范围（0-23）", n, start));
            if (!digits_at_most(end, 24))
                return fail(fmt::format("第 {} 个时段结束小时 {} 超出范围（0-24）", n, end));
        } else {
            if (!is_ascii_digits(part))
                return fail(fmt::format("第 {} 个时段 '{}' 不是有效的小时数字", n, part));
            const std::string h = digits_value_text(part);
            if (!digits_at_most(h, 23))
                return fail(fmt::format("第 {} 个时段的小时 {} 超出范围（0-23）", n, h));
        }
        // With no comma left, substr(0, npos) above took the whole rest, so this was the last
        // part.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ok();
}

CheckResult validate_power(NumberArg value) {
    // A failed read is returned as it stands; a number then gets the bounds: power must lie above
    // 0 and at most 10000, so positive infinity fails the upper bound.
    const auto r = read_number(value, {"功率值不能为空", "功率值必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    if (v <= 0) return fail("功率值必须为正数");
    if (v > 10000) return fail("功率值过大（超过 10000 kW），请检查输入");
    return ok();
}

// Voltage lies from 0 to 380, both included.
CheckResult validate_voltage(NumberArg value) {
    const auto r = read_number(value, {"电压值不能为空", "电压值必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    if (v < 0) return fail("电压值不能为负数");
    if (v > 380) return fail("电压值超出合理范围（0-380V），请检查输入");
    return ok();
}

// Current lies from 0 to 5000, both included.
CheckResult validate_current(NumberArg value) {
    const auto r = read_number(value, {"电流值不能为空", "电流值必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    if (v < 0) return fail("电流值不能为负数");
    if (v > 5000) return fail("电流值过大（超过 5000A），请检查输入");
    return ok();
}

// Price lies from 0 to 10, both included.
CheckResult validate_price(NumberArg value) {
    const auto r = read_number(value, {"电价不能为空", "电价必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    if (v < 0) return fail("电价不能为负数");
    if (v > 10) return fail("电价过高（超过 10 元/kWh），请检查输入");
    return ok();
}

CheckResult validate_carbon_factor(NumberArg value) {
    const auto r = read_number(value, {"碳排放因子不能为空", "碳排放因子必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    // Zero and below get the "positive" message before the lower bound: 0 gives "must be
    // positive", 0.005 gives "too small", and 0.01 to 2.0 pass.
    if (v <= 0) return fail("碳排放因子必须为正数");
    if (v < 0.01) return fail("碳排放因子过小（低于 0.01），请检查输入");
    if (v > 2.0) return fail("碳排放因子过大（超过 2.0），请检查输入");
    return ok();
}

CheckResult validate_green_electricity(NumberArg value) {
    const auto r = read_number(value, {"绿电量不能为空", "绿电量必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    // Negative infinity already fails here, so the finite test below catches only positive
    // infinity.
    if (v <= 0) return fail("绿电量必须为正数");
    // An infinite amount would make every later sum of the month and year infinite.
    if (!std::isfinite(v)) return fail("绿电量必须是有限的数值");
    return ok();
}

CheckResult validate_capacity_percent(NumberArg value) {
    const auto r = read_number(value, {"当前容量使用率不能为空", "当前容量使用率必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    // Use lies above 0 and at most 100.
    if (v <= 0) return fail("当前容量使用率必须大于 0");
    if (v > 100) return fail("当前容量使用率不能超过 100%");
    return ok();
}

CheckResult validate_capacity_limit(NumberArg value, double current_percent) {
    const auto r = read_number(value, {"容量上限不能为空", "容量上限必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    if (v <= 0) return fail("容量上限必须大于 0");
    if (v > 100) return fail("容量上限不能超过 100%");
    // The limit must be strictly above the current use: with 80, a limit of 80 fails and 80.5
    // passes; the message prints 80 as "80.0".
    if (v <= current_percent)
        return fail(fmt::format("容量上限必须大于当前容量使用率（{}%）", python_float_repr(current_percent)));
    return ok();
}

CheckResult validate_carbon_target(NumberArg value) {
    const auto r = read_number(value, {"年度减排目标不能为空", "年度减排目标必须是数字"});
    if (const auto* failed = std::get_if<CheckResult>(&r)) return *failed;
    const double v = std::get<double>(r);
    // Finiteness is tested before the sign, so negative infinity gets the "finite" message, not
    // the "positive" one.
    if (!std::isfinite(v)) return fail("年度减排目标必须是有限的数字");
    if (v <= 0) return fail("年度减排目标必须为正数");
    return ok();
}

std::string sanitize_string(std::optional<std::string_view> s) {
    if (!s) return {};
    const std::string_view trimmed = trim_blanks(*s);
    // Every run of white space becomes one blank; decoding keeps multi-byte characters whole.
    std::string text;
    text.reserve(trimmed.size());
    // in_space remembers whether the previous character was white space, so only the first of a
    // run adds a blank; len keeps multi-byte characters copied whole.
    bool in_space = false;
    for (std::size_t i = 0; i < trimmed.size();) {
        char32_t c;
        const std::size_t len = utf8_decode_one(trimmed, i, c);
        if (is_unicode_space(c)) {
            if (!in_space) text += ' ';
            in_space = true;
        } else {
            text.append(trimmed, i, len);
            in_space = false;
        }
        i += len;
    }
    // Quotes are doubled before the removals run, so a backslash before a quote is removed and the
    // doubled quote stays: a\'b becomes a''b.
    text = replace_all(text, "'", "''");
    for (const std::string_view removed : {"--", "/*", "*/", ";", "\\"})
        text = replace_all(text, removed, "");
    return text;
}

}  // namespace ergovant
