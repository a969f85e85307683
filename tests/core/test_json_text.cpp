/*
 * Pins `dump_json_text` to the text Python's json module writes by default. That means ", " and ":
 * " separators, keys in insertion order, whole floats that keep ".0", NaN and Infinity written
 * bare, and escapes for control characters. The first test covers layout and number forms; the
 * second runs a table of escapes and extreme numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/json_text.h"

using namespace ergovant;

TEST(JsonText, PythonStyleSeparatorsOrderAndNumbers) {
    // `ordered_json` keeps keys in insertion order, which the expected string depends on.
    nlohmann::ordered_json j;
    j["target_temperature_range"] = {24, 28};
    j["room_load_threshold"] = 0.7;
    // A whole double must print as 25.0, not 25, so it stays distinct from an integer.
    j["whole_fraction"] = 25.0;
    j["servers_to_sleep"] = nlohmann::ordered_json::array();
    j["description"] = "根据\"室外\"温度\n";
    j["nested"] = {{"b", 1}, {"a", nullptr}, {"t", true}};
    EXPECT_EQ(
        dump_json_text(j),
        R"({"target_temperature_range": [24, 28], "room_load_threshold": 0.7, "whole_fraction": 25.0, )"
        R"("servers_to_sleep": [], "description": "根据\"室外\"温度\n", "nested": {"b": 1, "a": null, "t": true}})");
    EXPECT_EQ(dump_json_text(nlohmann::ordered_json::object()), "{}");
    // Small doubles use exponent form with at least two exponent digits, so 1e-5 prints as 1e-05.
    EXPECT_EQ(dump_json_text(1e-5), "1e-05");
}

TEST(JsonText, EscapesAndSpecialNumbersAsPythonWritesThem) {
    using J = nlohmann::ordered_json;
    const struct {
        J value;
        const char* text;
    } cases[] = {
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {-0.0, "-0.0"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {J::array({false, nullptr}), "[false, null]"},
    };
    // Streaming `c.text` names the failing case in the assertion message.
    for (const auto& c : cases) EXPECT_EQ(dump_json_text(c.value), c.text) << c.text;
}
