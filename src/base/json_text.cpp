/*
 * Serialises an ordered_json value recursively into a single line of text. write_value switches on
 * the value's type and uses write_string for names and strings. Objects keep insertion order
 * because ordered_json stores members that way. Integers go through std::to_string and finite
 * doubles through python_float_repr.
 */
#include "base/json_text.h"

#include <fmt/format.h>

#include "base/row.h"

namespace ergovant {
namespace {

void write_string(const std::string& s, std::string& out) {
    out += '"';
    // Bytes at or above 0x80 take the default branch and are copied unchanged, so UTF-8 text comes
    // out as itself.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

void write_value(const nlohmann::ordered_json& v, std::string& out) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null:
            out += "null";
            break;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float: {
            const double d = v.get<double>();
            // NaN and the infinities are written as the bare words NaN, Infinity and -Infinity.
            if (std::isnan(d))
                out += "NaN";
            else if (std::isinf(d))
                out += d > 0 ? "Infinity" : "-Infinity";
            else
                out += python_float_repr(d);
            break;
        }
        case T::string:
            write_string(v.get_ref<const std::string&>(), out);
            break;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                // Empty arrays and objects come out as [] and {}.
                if (!first) out += ", ";
                first = false;
                write_value(item, out);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                write_string(key, out);
                out += ": ";
                write_value(item, out);
            }
            out += '}';
            break;
        }
        // Any other type, such as binary or discarded values, is written as null.
        default:
            out += "null";
    }
}

}  // namespace

std::string dump_json_text(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace ergovant
