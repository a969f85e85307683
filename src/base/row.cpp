/*
 * Reads stored values loosely as numbers or text, renders them as Python reprs for log lines, and
 * looks up row values by column name. value_as_int goes through value_as_double for anything but
 * an integer; value_as_text prints doubles with python_float_repr; value_repr and params_repr
 * build on value_as_text. Name lookups in Row scan the shared column list in order, so the first
 * column of a name wins.
 */
#include "base/row.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/common.h"

namespace ergovant {
std::string python_float_repr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // fmt's "{}" gives the shortest text that reads back as d but drops a whole number's point:
    // 25.0 prints as "25" and gets ".0" added, while "0.7" and "1e-05" already carry a point or an
    // exponent.
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::optional<double> value_as_double(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return parse_number_text(*s);  // locale-free
    return std::nullopt;
}

std::optional<std::int64_t> value_as_int(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    auto d = value_as_double(v);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    // Truncates toward zero: 2.9 gives 2, -2.9 gives -2, and the text "3.7" gives 3; NaN,
    // infinities and unreadable text give no value.
    return static_cast<std::int64_t>(std::trunc(*d));
}

std::optional<std::string> value_as_text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return python_float_repr(*d);
    return std::nullopt;
}

std::string value_repr(const Value& v) {
    if (is_null(v)) return "None";
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string out = "'";
        for (char c : *s) {
            // Quotes and backslashes get a backslash before them: it's becomes 'it\'s'.
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    }
    // Only NULL makes value_as_text empty, and NULL returned above, so the dereference always has
    // a value.
    return *value_as_text(v);
}

std::string params_repr(const Params& params) {
    std::string out = "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) out += ", ";
        out += value_repr(params[i]);
    }
    // A one-element tuple needs its trailing comma, as in Python: (1,) and not (1).
    if (params.size() == 1) out += ",";
    return out + ")";
}

const Value& Row::operator[](std::string_view name) const {
    const auto& cols = *columns_;
    // Linear scan; with two columns of the same name or alias, the first one is returned.
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) return values_[i];
    throw std::out_of_range(fmt::format("no column named '{}'", name));
}

bool Row::has(std::string_view name) const {
    for (const auto& c : *columns_)
        if (c == name) return true;
    return false;
}

std::vector<std::pair<std::string, Value>> Row::to_map() const {
    std::vector<std::pair<std::string, Value>> out;
    out.reserve(values_.size());
    // Pairs names and values by position, so the column list must hold at least as many names as
    // there are values.
    for (std::size_t i = 0; i < values_.size(); ++i) out.emplace_back((*columns_)[i], values_[i]);
    return out;
}

}  // namespace ergovant
