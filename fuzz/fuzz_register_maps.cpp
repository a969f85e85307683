// The meter register map file: whatever text it holds, reading it never crashes, every map it keeps
// has an active power register whose whole value lies inside the address space, no two kept maps
// share a name, and every entry left out is named by a message.
//
// Input: any bytes, read as the file's text.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "meter/register_map.h"

using namespace ergovant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RegisterMapLoad load = parse_register_maps(text);
    std::set<std::string> names{std::string(kBuiltinMapName)};
    for (const RegisterMap& map : load.maps) {
        FUZZ_CHECK(!map.name.empty(), std::string(text));
        FUZZ_CHECK(names.insert(map.name).second, map.name);
        FUZZ_CHECK(map.field(MeterQuantity::active_power).has_value(), map.name);
        for (const auto& field : map.fields) {
            if (!field) continue;
            FUZZ_CHECK(field->address + register_count(field->data_type) - 1 <= 65535, map.name);
            FUZZ_CHECK(field->scale != 0.0, map.name);
            const std::uint16_t words[2] = {0xFFFF, 0x7F80};
            (void)decode_register(words, *field);
        }
    }
    // Each entry of a list is either kept or named by exactly one message.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    const nlohmann::json* list = nullptr;
    if (doc.is_array())
        list = &doc;
    else if (doc.is_object() && doc.contains("maps") && doc["maps"].is_array())
        list = &doc["maps"];
    if (list)
        FUZZ_CHECK(load.maps.size() + load.errors.size() == list->size(), std::string(text));
    else
        FUZZ_CHECK(load.maps.empty() && load.errors.size() == 1, std::string(text));
    return 0;
}
