/*
 * Implements the helpers declared in base/common.h. NumberArg::number() sends text through
 * parse_number_text, which trims Unicode blanks with utf8_decode_one, strips digit underscores and
 * hands plain decimal text to strtod_l under a private "C" locale. That locale is the file's only
 * shared state and is built on first use. Formatting goes number(), then fixed_text, then
 * grouping; date texts go parse_datetime_str, match_datetime_pattern, read_digits; hour texts go
 * hours_to_ranges and parse_whole_number.
 */
#include "base/common.h"

#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ergovant {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only ASCII letters, enough for the words inf, infinity and nan; texts of different byte
// length never match, so "info" is not "inf".
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// A "C" locale of our own, so that reading numbers does not depend on the locale the GUI toolkit
// sets for the process (a decimal comma would otherwise break every number).
locale_t c_numeric_locale() {
    // Built on the first call and kept for the life of the process; every later call returns the
    // same locale.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// digit ("_"? digit)* starting at i; appends the digits to `out`. False when no digit is there or
// an underscore is not between two digits.
bool read_digit_part(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_ascii_digit(s[i])) return false;
    out += s[i++];
    while (i < s.size()) {
        if (is_ascii_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && is_ascii_digit(s[i + 1])) {
            // An underscore is consumed only together with the digit after it, so `out` never
            // holds one: "1_000" appends "1000", while in "1__0" or "12_" reading stops at the
            // underscore and the caller sees leftover text.
            out += s[i + 1];
            i += 2;
        } else {
            break;
        }
    }
    return true;
}

// Fixed-point text of a finite value, the exact binary value rounded with ties to even, with a
// decimal point whatever the process locale is (Qt adopts the user's locale at start-up).
std::string fixed_text(double v, int decimals) {
    char buffer[400];  // the largest double in fixed notation with the decimals asked for here
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    // The whole part of the largest double alone takes 309 digits, so a large `decimals` can
    // overflow the buffer; to_chars then reports an error and fmt formats the value instead.
    if (ec != std::errc{}) return fmt::format("{:.{}f}", v, decimals);
    return std::string(buffer, end);
}

std::string non_finite_text(double v) {
    if (std::isnan(v)) return "nan";
    // Called only with a non-finite value, so anything not NaN is an infinity and its sign
    // decides.
    return v > 0 ? "inf" : "-inf";
}

// Reads 1..max_digits ASCII digits (as many as there are, greedily) at i.
bool read_digits(std::string_view s, std::size_t& i, std::size_t min_digits, std::size_t max_digits,
                 int& out) {
    std::size_t n = 0;
    int v = 0;
    // Stops at max_digits even when more digits follow, so for %m the text "123" reads 12 and
    // leaves "3" for the next pattern character; `i` moves even on failure, after which callers
    // give up.
    while (n < max_digits && i < s.size() && is_ascii_digit(s[i])) {
        v = v * 10 + (s[i] - '0');
        ++i, ++n;
    }
    if (n < min_digits) return false;
    out = v;
    return true;
}

// A whole decimal number with an optional sign, blanks around it allowed; values too large for an
// hour saturate (they fail every hour check anyway).
std::optional<long long> parse_whole_number(std::string_view text) {
    text = trim_blanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (!is_ascii_digit(text[i])) return std::nullopt;
        // Accumulation stops once the value reaches a million, so any digit string gives at most
        // 9,999,999 without overflow; every character is still checked, so "12x" fails.
        if (v < 1000000) v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

const Clock& clock_or_system(const std::shared_ptr<Clock>& clock) { return clock ? *clock : *system_clock(); }

}  // namespace

// ---- Numbers as arguments ---------------------------------------------------------------------

NumberArg::NumberArg(const Value& v) {
    // Only the integer, double and string alternatives of Value are taken; any other leaves the
    // default Missing kind, so number() gives no value.
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        *this = NumberArg(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        *this = NumberArg(*d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        *this = NumberArg(std::string_view(*s));
    }
}

std::optional<double> NumberArg::number() const {
    std::optional<double> v;
    if (kind_ == Kind::Number) v = number_;
    if (kind_ == Kind::Text) v = parse_number_text(text_);
    // A NaN, whether stored as a number or read from a text such as "nan", becomes no value, while
    // infinities pass through.
    if (v && std::isnan(*v)) return std::nullopt;
    return v;
}

// Overlong forms, surrogates and values past U+10FFFF are invalid.
std::size_t utf8_decode_one(std::string_view s, std::size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    out = 0xFFFD;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 1;
    }
    // A sequence cut off by the end of the text, like a bad continuation byte below, consumes only
    // the lead byte; each following continuation byte then reads as its own U+FFFD.
    if (pos + len > s.size()) return 1;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF
    // such as from an F4 90 or F5 lead, and surrogates such as ED A0 80, which is U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    out = cp;
    return len;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u32string utf8_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_decode_one(text, i, c);
        out += c;
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_decode_one(text, i, c);
        if (!is_unicode_space(c)) {
            // `begin` is set by the first non-blank code point and `end` follows the last one, so
            // blanks in the middle stay.
            if (begin == text.size()) begin = i;
            end = i + len;
        }
        i += len;
    }
    // Only a text that is empty or all blanks leaves begin at size and end at 0; the empty result
    // still points into `text`.
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

std::optional<double> parse_number_text(std::string_view text) {
    text = trim_blanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::string_view rest = text.substr(i);
    // Compared against the whole rest, so no blank may follow the sign: "- 5" and "+ inf" give no
    // value, and a sign before "nan" is ignored.
    if (equals_ignore_case(rest, "inf") || equals_ignore_case(rest, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignore_case(rest, "nan")) return std::nan("");

    std::string clean = negative ? "-" : "";
    const bool has_whole = read_digit_part(text, i, clean);
    bool has_fraction = false;
    if (i < text.size() && text[i] == '.') {
        clean += text[i++];
        has_fraction = read_digit_part(text, i, clean);
    }
    // A lone point or no digits at all fails here, while ".5" and "5." both read, strtod_l
    // accepting either form.
    if (!has_whole && !has_fraction) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        clean += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
        // An exponent needs digits: "1e" and "1e+" give no value.
        if (!read_digit_part(text, i, clean)) return std::nullopt;
    }
    // Any leftover character, such as the "x" in "0x10", rejects the whole text. Example:
    // "1_234.5e-1" leaves clean = "1234.5e-1", read as 123.45.
    if (i != text.size()) return std::nullopt;
    // The text is plain decimal now: strtod_l gives the correctly rounded value, an infinity on
    // overflow and zero on underflow, as a real number reader should.
    return strtod_l(clean.c_str(), nullptr, c_numeric_locale());
}

// ---- Formatting ----------------------------------------------------------------------------

std::string format_number(NumberArg value, int decimals) {
    const auto v = value.number();
    if (!v || decimals < 0) return "0";
    if (!std::isfinite(*v)) return non_finite_text(*v);
    const std::string text = fixed_text(*v, decimals);
    // Example with decimals 2: -1234567.891 gives text "-1234567.89", sign 1, point 8, whole
    // "1234567"; a comma goes before each digit whose remaining count is a multiple of three, k =
    // 1 and 4, giving "-1,234,567" then ".89".
    const std::size_t sign = text[0] == '-' ? 1 : 0;
    std::size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    const std::string_view whole(text.data() + sign, point - sign);
    std::string out(text, 0, sign);
    out.reserve(text.size() + whole.size() / 3);
    for (std::size_t k = 0; k < whole.size(); ++k) {
        if (k > 0 && (whole.size() - k) % 3 == 0) out += ',';
        out += whole[k];
    }
    out.append(text, point, std::string::npos);
    return out;
}

std::string format_power_kw(NumberArg value) { return format_number(std::move(value), 2) + " kW"; }

std::string format_energy_kwh(NumberArg value) { return format_number(std::move(value), 2) + " kWh"; }

std::string format_currency(NumberArg value) { return "¥" + format_number(std::move(value), 2); }

std::string format_percent(NumberArg value, int decimals) {
    auto v = value.number();
    if (!v || decimals < 0) return "0.0%";
    // Scales before the finiteness test: 0.5 and 1.0 become 50 and 100, -0.25 becomes -25, while
    // 1.5 is already a percentage and prints "1.5%".
    if (std::fabs(*v) <= 1.0) *v *= 100;
    if (!std::isfinite(*v)) return non_finite_text(*v) + "%";
    return fixed_text(*v, decimals) + "%";
}

// ---- Local time as text ----------------------------------------------------------------------

std::string get_now_str(std::string_view fmt) { return get_now_str(fmt, *system_clock()); }
std::string get_now_str(std::string_view fmt, const Clock& clock) { return clock.now().format(fmt); }

std::string get_now_str(const Clock& clock, std::string_view fmt) { return clock.now().format(fmt); }

std::string get_now_str(const std::shared_ptr<Clock>& clock, std::string_view fmt) {
    return clock_or_system(clock).now().format(fmt);
}

std::string get_today_str() { return get_today_str(*system_clock()); }
std::string get_today_str(const Clock& clock) { return clock.now().date_text(); }

std::string get_today_str(const std::shared_ptr<Clock>& clock) {
    return get_today_str(clock_or_system(clock));
}

std::string get_date_str(std::optional<DateTime> dt) { return get_date_str(dt, *system_clock()); }

std::string get_date_str(std::optional<DateTime> dt, const Clock& clock) {
    return (dt ? *dt : clock.now()).date_text();
}

std::string get_date_str(std::optional<DateTime> dt, const std::shared_ptr<Clock>& clock) {
    return get_date_str(dt, clock_or_system(clock));
}

std::string get_hour_str() { return get_hour_str(*system_clock()); }
std::string get_hour_str(const Clock& clock) { return clock.now().format("%H"); }

std::string get_hour_str(const std::shared_ptr<Clock>& clock) { return get_hour_str(clock_or_system(clock)); }

std::optional<DateTime> match_datetime_pattern(std::string_view text, std::string_view pattern) {
    DateTime dt;
    std::size_t i = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%' || p + 1 == pattern.size()) {
            if (i >= text.size() || text[i] != pattern[p]) return std::nullopt;
            ++i;
            continue;
        }
        bool ok = false;
        switch (pattern[++p]) {
            case 'Y':
                ok = read_digits(text, i, 4, 4, dt.year);
                break;
            case 'm':
                ok = read_digits(text, i, 1, 2, dt.month);
                break;
            case 'd':
                ok = read_digits(text, i, 1, 2, dt.day);
                break;
            case 'H':
                ok = read_digits(text, i, 1, 2, dt.hour);
                break;
            case 'M':
                ok = read_digits(text, i, 1, 2, dt.minute);
                break;
            case 'S':
                ok = read_digits(text, i, 1, 2, dt.second);
                break;
            case 'f': {
                const std::size_t start = i;
                ok = read_digits(text, i, 1, 6, dt.microsecond);
                // Scales the fraction to microseconds by its digit count: "5" gives 500000, "123"
                // gives 123000, "000001" gives 1.
                for (std::size_t n = i - start; ok && n < 6; ++n) dt.microsecond *= 10;
                break;
            }
            case '%':
                ok = i < text.size() && text[i++] == '%';
                break;
            default:
                return std::nullopt;
        }
        if (!ok) return std::nullopt;
    }
    // Text left after the pattern fails, so "2024-01-01 10" does not match "%Y-%m-%d".
    if (i != text.size()) return std::nullopt;
    // Fields the pattern does not read keep the values of a default-constructed DateTime; seconds
    // are capped at 59, so a leap second 60 is rejected.
    if (!DateTime::is_valid_date(dt.year, dt.month, dt.day) || dt.hour > 23 || dt.minute > 59 ||
        dt.second > 59)
        return std::nullopt;
    return dt;
}

std::optional<DateTime> parse_datetime_str(std::optional<std::string_view> s) {
    static constexpr std::string_view kPatterns[] = {
        "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S",
        "%Y-%m-%d",          "%Y/%m/%d %H:%M:%S",    "%Y/%m/%d",
    };
    if (!s) return std::nullopt;
    const std::string_view text = trim_blanks(*s);
    for (const auto pattern : kPatterns)
        if (auto dt = match_datetime_pattern(text, pattern)) return dt;
    return std::nullopt;
}

// ---- Hour ranges and tariff periods ---------------------------------------------------------

std::vector<HourRange> hours_to_ranges(std::optional<std::string_view> hours_str) {
    std::vector<HourRange> ranges;
    if (!hours_str) return ranges;
    std::string_view rest = *hours_str;
    while (true) {
        const std::size_t comma = rest.find(',');
        // substr(0, npos) takes the whole rest, so the part after the final comma is read too;
        // blank parts, as in "9-12,,14", are skipped.
        const std::string_view part = trim_blanks(rest.substr(0, comma));
        if (!part.empty()) {
            // The first hyphen splits the part, so a leading minus as in "-3-5" leaves an empty
            // start and the part is dropped.
            const std::size_t hyphen = part.find('-');
            if (hyphen != std::string_view::npos) {
                const auto start = parse_whole_number(part.substr(0, hyphen));
                const auto end = parse_whole_number(part.substr(hyphen + 1));
                // Range ends may be 0 to 24; a start equal to its end is kept but matches no hour,
                // and "23-7" keeps (23, 7), which wraps past midnight.
                if (start && end && *start >= 0 && *start <= 24 && *end >= 0 && *end <= 24)
                    ranges.emplace_back(static_cast<int>(*start), static_cast<int>(*end));
            } else if (const auto h = parse_whole_number(part); h && *h >= 0 && *h < 24) {
                ranges.emplace_back(static_cast<int>(*h), static_cast<int>(*h) + 1);
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ranges;
}

bool is_in_hours_range(NumberArg hour, const std::vector<HourRange>& ranges) {
    const auto v = hour.number();
    if (!v || !std::isfinite(*v)) return false;
    // The fraction is cut toward zero: 8.9 counts as hour 8 and -0.5 as 0.
    const double h = std::trunc(*v);
    for (const auto& [start, end] : ranges) {
        if (start <= end) {
            if (start <= h && h < end) return true;
        } else if (h >= start || h < end) {
            return true;
        }
    }
    return false;
}

std::string get_time_period(NumberArg hour, const std::vector<HourRange>& peak_ranges,
                            const std::vector<HourRange>& valley_ranges) {
    // Peak is tested first, so an hour in both lists is peak.
    if (is_in_hours_range(hour, peak_ranges)) return "peak";
    if (is_in_hours_range(std::move(hour), valley_ranges)) return "valley";
    return "flat";
}

// ---- Arithmetic guards ------------------------------------------------------------------------

double calculate_diff_percent(NumberArg old_value, NumberArg new_value) {
    const auto o = old_value.number();
    const auto n = new_value.number();
    // Example: old 80, new 100 gives (100 - 80) / 80 * 100 = 25.
    if (!o || !n || *o == 0) return 0.0;
    const double diff = (*n - *o) / *o * 100;
    // Infinities on both sides give NaN, which is no percentage to show.
    return std::isnan(diff) ? 0.0 : diff;
}

double clamp(NumberArg value, double min_val, double max_val) {
    const auto v = value.number();
    // A missing or NaN value gives min_val; when min_val > max_val, a value above max_val returns
    // max_val before the lower test runs.
    if (!v) return min_val;
    if (*v > max_val) return max_val;
    if (*v < min_val) return min_val;
    return *v;
}

double safe_divide(NumberArg a, NumberArg b, double default_value) {
    const auto x = a.number();
    const auto y = b.number();
    if (!x || !y || *y == 0) return default_value;
    const double q = *x / *y;
    // Infinity over infinity is NaN and also gives the default; other infinities are returned as
    // they are.
    return std::isnan(q) ? default_value : q;
}

}  // namespace ergovant
