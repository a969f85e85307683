/*
 * Converts between Modbus register words and scaled values, and builds register maps from the
 * built-in definition or a JSON text. decode_register joins words by word order, reinterprets them
 * as the field's type and multiplies by scale; encode_register reverses this, rounding and
 * clamping, for the simulator. parse_register_maps checks each JSON entry on its own, gathers all
 * problems of one entry into one message and keeps only entries without problems.
 * load_register_maps puts the built-in map in front of the file's maps. Keys and labels are
 * indexed in MeterQuantity order.
 */
#include "meter/register_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace ergovant {
namespace {

// Must stay in MeterQuantity order: parse_register_maps turns a key's position here into the
// quantity's index.
constexpr std::array<std::string_view, kMeterQuantityCount> kKeys = {
    "active_power", "voltage", "current", "power_factor", "reactive_power", "energy_import"};
constexpr std::array<std::string_view, kMeterQuantityCount> kLabels = {
    "有功功率", "电压", "电流", "功率因数", "无功功率", "正向有功电能"};

// With big, w[0] is the high word. Words {0x0001, 0x0002} give 65538 with big and 131073 with
// little.
std::uint32_t join_words(const std::uint16_t* w, WordOrder order) {
    const std::uint32_t hi = order == WordOrder::big ? w[0] : w[1];
    const std::uint32_t lo = order == WordOrder::big ? w[1] : w[0];
    return (hi << 16) | lo;
}

// The inverse of join_words, with the same choice of which word comes first.
void split_words(std::uint32_t v, WordOrder order, std::uint16_t* w) {
    const auto hi = static_cast<std::uint16_t>(v >> 16);
    const auto lo = static_cast<std::uint16_t>(v & 0xFFFF);
    w[0] = order == WordOrder::big ? hi : lo;
    w[1] = order == WordOrder::big ? lo : hi;
}

// Rounds to the nearest integer and clamps to T's range, and NaN gives 0. For uint16, 70000
// becomes 65535 and −3 becomes 0; for int16, −3.6 becomes −4.
template <typename T>
T clamp_to(double raw) {
    if (std::isnan(raw)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::round(raw), lo, hi));
}

}  // namespace

std::string_view quantity_key(MeterQuantity q) { return kKeys[static_cast<std::size_t>(q)]; }
std::string_view quantity_label(MeterQuantity q) { return kLabels[static_cast<std::size_t>(q)]; }

// The 16-bit types take one register; int32, uint32 and float32 take two.
int register_count(RegisterDataType type) {
    return type == RegisterDataType::int16 || type == RegisterDataType::uint16 ? 1 : 2;
}

double decode_register(const std::uint16_t* words, const RegisterField& field) {
    double raw = 0.0;
    switch (field.data_type) {
        case RegisterDataType::int16:
            // Reinterpreted as signed, so 0xFFFF reads as −1 here but as 65535 for uint16.
            raw = static_cast<std::int16_t>(words[0]);
            break;
        case RegisterDataType::uint16:
            raw = words[0];
            break;
        case RegisterDataType::int32:
            raw = static_cast<std::int32_t>(join_words(words, field.word_order));
            break;
        case RegisterDataType::uint32:
            raw = join_words(words, field.word_order);
            break;
        case RegisterDataType::float32:
            raw = std::bit_cast<float>(join_words(words, field.word_order));
            break;
    }
    // For the built-in energy counter, raw 123456 × 0.01 gives 1234.56 kWh.
    return raw * field.scale;
}

void encode_register(double value, const RegisterField& field, std::uint16_t* words) {
    // A zero scale gives raw 0 rather than a division by zero; maps parsed from JSON never carry
    // one. For example, 1234.56 kWh / 0.01 gives 123456.
    const double raw = field.scale != 0.0 ? value / field.scale : 0.0;
    switch (field.data_type) {
        case RegisterDataType::int16:
            words[0] = static_cast<std::uint16_t>(clamp_to<std::int16_t>(raw));
            break;
        case RegisterDataType::uint16:
            words[0] = clamp_to<std::uint16_t>(raw);
            break;
        case RegisterDataType::int32:
            split_words(static_cast<std::uint32_t>(clamp_to<std::int32_t>(raw)), field.word_order, words);
            break;
        case RegisterDataType::uint32:
            split_words(clamp_to<std::uint32_t>(raw), field.word_order, words);
            break;
        case RegisterDataType::float32:
            // float32 stores the float's bit pattern, without rounding to an integer.
            split_words(std::bit_cast<std::uint32_t>(static_cast<float>(raw)), field.word_order, words);
            break;
    }
}

// Only the unsigned types wrap at a fixed power of two; signed and float types get none.
std::optional<double> counter_modulus(RegisterDataType type) {
    if (type == RegisterDataType::uint16) return 65536.0;
    if (type == RegisterDataType::uint32) return 4294967296.0;
    return std::nullopt;
}

const RegisterMap& builtin_register_map() {
    // Built on the first call only. Since C++11 a function-local static is initialised once even
    // when threads race, so all callers share one map.
    static const RegisterMap map = [] {
        RegisterMap m;
        m.name = std::string(kBuiltinMapName);
        const auto f32 = [](std::uint16_t address) {
            return RegisterField{address, RegisterType::input, RegisterDataType::float32, WordOrder::big,
                                 1.0};
        };
        // Filled by quantity index, not in address order; the addresses step by two because each
        // float32 takes two registers.
        m.fields[static_cast<std::size_t>(MeterQuantity::voltage)] = f32(0);
        m.fields[static_cast<std::size_t>(MeterQuantity::current)] = f32(2);
        m.fields[static_cast<std::size_t>(MeterQuantity::active_power)] = f32(4);
        m.fields[static_cast<std::size_t>(MeterQuantity::reactive_power)] = f32(6);
        m.fields[static_cast<std::size_t>(MeterQuantity::power_factor)] = f32(8);
        m.fields[static_cast<std::size_t>(MeterQuantity::energy_import)] =
            RegisterField{10, RegisterType::input, RegisterDataType::uint32, WordOrder::big, 0.01};
        return m;
    }();
    return map;
}

RegisterMapLoad parse_register_maps(std::string_view json_text) {
    RegisterMapLoad out;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json_text.begin(), json_text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // e.byte is where the parser stopped, which lets the message point near the fault.
        out.errors.push_back(fmt::format("不是有效的 JSON（第 {} 个字节附近）", e.byte));
        return out;
    } catch (const nlohmann::json::exception&) {
        // A number too large for any type is thrown as out_of_range, not as a parse error.
        out.errors.push_back("不是有效的 JSON（含有超出范围的数值）");
        return out;
    }
    // Accepts either {"maps": [...]} or a bare array; anything else gives one error and no maps.
    const nlohmann::json* list = &doc;
    if (doc.is_object()) {
        const auto it = doc.find("maps");
        if (it == doc.end()) {
            out.errors.push_back("缺少 \"maps\" 列表");
            return out;
        }
        list = &*it;
    }
    if (!list->is_array()) {
        out.errors.push_back("\"maps\" 应为列表");
        return out;
    }
    // Seeded with the built-in name so no file map can take it. Of file entries sharing a name,
    // the first one without problems is kept.
    std::set<std::string> names{std::string(kBuiltinMapName)};
    int index = 0;
    for (const nlohmann::json& entry : *list) {
        // Counts every entry, rejected ones included, so labels match the position in the file,
        // starting at 1.
        ++index;
        std::string label = fmt::format("第 {} 个寄存器表", index);
        std::vector<std::string> problems;
        RegisterMap map;
        bool named = false;
        if (!entry.is_object()) {
            // A non-object is rejected at once, and its label has no name.
            out.errors.push_back(label + "：应为对象");
            continue;
        }
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) {
            problems.push_back("缺少名称 \"name\"");
        } else {
            map.name = name->get<std::string>();
            label += fmt::format("（{}）", map.name);
            // named records whether this entry claimed the name, so only that entry releases it
            // when rejected.
            named = names.insert(map.name).second;
            if (!named) problems.push_back("名称与已有的寄存器表重复");
        }
        const auto registers = entry.find("registers");
        if (registers == entry.end() || !registers->is_object()) {
            problems.push_back("缺少寄存器定义 \"registers\"（对象）");
        } else {
            // Plain names, not a structured binding: clang before 16 cannot capture one in a lambda.
            for (const auto& item : registers->items()) {
                const std::string& key = item.key();
                const nlohmann::json& definition = item.value();
                const auto pos = std::find(kKeys.begin(), kKeys.end(), key);
                if (pos == kKeys.end()) {
                    problems.push_back(
                        fmt::format("未知的量 \"{}\"（可用：active_power、voltage、current、"
                                    "power_factor、reactive_power、energy_import）",
                                    key));
                    continue;
                }
                const std::string what = fmt::format("{} 的", key);
                if (!definition.is_object()) {
                    problems.push_back(what + "定义应为对象");
                    continue;
                }
                RegisterField field;
                const auto address = definition.find("address");
                // is_number_integer rejects fractions such as 1.5, and the range check rejects
                // negatives and values above 65535.
                if (address == definition.end() || !address->is_number_integer() ||
                    address->get<std::int64_t>() < 0 || address->get<std::int64_t>() > 65535) {
                    problems.push_back(what + " address 应为 0–65535 的整数");
                } else {
                    field.address = static_cast<std::uint16_t>(address->get<std::int64_t>());
                }
                // Gives the member's text; the fallback when the member is absent, or none if
                // there is no fallback; and, for a non-string, a value that matches none of the
                // accepted names, so the checks below report it.
                const auto text_of = [&](const char* member,
                                         const char* fallback) -> std::optional<std::string> {
                    const auto it = definition.find(member);
                    if (it == definition.end())
                        return fallback ? std::optional<std::string>(fallback) : std::nullopt;
                    if (!it->is_string()) return std::string("\x01");
                    return it->get<std::string>();
                };
                const auto type = text_of("type", "holding");
                if (type == "holding")
                    field.type = RegisterType::holding;
                else if (type == "input")
                    field.type = RegisterType::input;
                else
                    problems.push_back(what + " type 应为 \"holding\" 或 \"input\"");
                // No fallback, so a missing data_type is an error.
                const auto data_type = text_of("data_type", nullptr);
                if (data_type == "int16")
                    field.data_type = RegisterDataType::int16;
                else if (data_type == "uint16")
                    field.data_type = RegisterDataType::uint16;
                else if (data_type == "int32")
                    field.data_type = RegisterDataType::int32;
                else if (data_type == "uint32")
                    field.data_type = RegisterDataType::uint32;
                else if (data_type == "float32")
                    field.data_type = RegisterDataType::float32;
                else
                    problems.push_back(what + " data_type 应为 int16、uint16、int32、uint32 或 float32");
                const auto order = text_of("word_order", "big");
                if (order == "big")
                    field.word_order = WordOrder::big;
                else if (order == "little")
                    field.word_order = WordOrder::little;
                else
                    problems.push_back(what + " word_order 应为 \"big\" 或 \"little\"");
                // Optional, keeping the default 1.0; it must be finite and nonzero, and a negative
                // scale is accepted.
                const auto scale = definition.find("scale");
                if (scale != definition.end()) {
                    if (!scale->is_number() || !std::isfinite(scale->get<double>()) ||
                        scale->get<double>() == 0.0)
                        problems.push_back(what + " scale 应为非零的有限数");
                    else
                        field.scale = scale->get<double>();
                }
                // A float32 at 65535 would need register 65536 and is rejected. If the address was
                // invalid it is still 0 here, but the entry is rejected anyway.
                if (field.address + register_count(field.data_type) - 1 > 65535)
                    problems.push_back(what + "寄存器超出地址范围");
                // Stored even when the field has problems; in that case the whole map is discarded
                // below.
                map.fields[static_cast<std::size_t>(pos - kKeys.begin())] = field;
            }
            // Only active_power is required, and this is checked only when registers is an object.
            if (!map.field(MeterQuantity::active_power)) problems.push_back("缺少 active_power（有功功率）");
        }
        if (!problems.empty()) {
            std::string message = label + "：";
            // Joins all problems of the entry into one message, in the order found.
            for (std::size_t i = 0; i < problems.size(); ++i) message += (i ? "；" : "") + problems[i];
            out.errors.push_back(std::move(message));
            // Frees the name so a later entry may use it.
            if (named) names.erase(map.name);
            continue;
        }
        out.maps.push_back(std::move(map));
    }
    return out;
}

RegisterMapLoad load_register_maps(const std::string& path) {
    RegisterMapLoad out;
    // The built-in map comes first, whatever happens with the file.
    out.maps.push_back(builtin_register_map());
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be checked
    // counts as missing.
    if (!std::filesystem::exists(path, ec)) return out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.errors.push_back(fmt::format("无法读取电表寄存器表文件 {}", path));
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    RegisterMapLoad file = parse_register_maps(text.str());
    for (auto& m : file.maps) out.maps.push_back(std::move(m));
    // Each file error is prefixed with the path, and the file's good maps are still added.
    for (auto& e : file.errors) out.errors.push_back(fmt::format("电表寄存器表文件 {}：{}", path, e));
    return out;
}

// Returns the first map with that name, as a pointer into the vector that stays valid only while
// the vector is unchanged.
const RegisterMap* find_register_map(const std::vector<RegisterMap>& maps, std::string_view name) {
    for (const RegisterMap& m : maps)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace ergovant
