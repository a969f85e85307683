// The configuration JSON writer: whatever JSON value it is given, its text reads back as the same
// value, with the same types (an integer stays an integer, 25.0 stays a float, -0.0 keeps its sign)
// and the members in the same order.
//
// Input: a JSON text; inputs that are not JSON are skipped.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_text.h"
#include "fuzz_check.h"

using namespace ergovant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    const std::string text = dump_json_text(value);
    const auto back = nlohmann::ordered_json::parse(text, nullptr, false);
    FUZZ_CHECK(!back.is_discarded(), text);
    // nlohmann's own dump tells types apart where == does not (1 == 1.0).
    FUZZ_CHECK(back == value && back.dump() == value.dump(), text);
    // Writing is deterministic and a fixed point.
    FUZZ_CHECK(dump_json_text(back) == text, text);
    return 0;
}
