#include <gtest/gtest.h>

#include "base/json_text.h"

using namespace ergovant;

TEST(JsonText, PythonStyleSeparatorsOrderAndNumbers) {
    nlohmann::ordered_json j;
    j["target_temperature_range"] = {24, 28};
    j["room_load_threshold"] = 0.7;
    j["whole_fraction"] = 25.0;
    j["servers_to_sleep"] = nlohmann::ordered_json::array();
    j["description"] = "根据\"室外\"温度\n";
    j["nested"] = {{"b", 1}, {"a", nullptr}, {"t", true}};
    EXPECT_EQ(dump_json_text(j),
              R"({"target_temperature_range": [24, 28], "room_load_threshold": 0.7, "whole_fraction": 25.0, )"
              R"("servers_to_sleep": [], "description": "根据\"室外\"温度\n", "nested": {"b": 1, "a": null, "t": true}})");
    EXPECT_EQ(dump_json_text(nlohmann::ordered_json::object()), "{}");
    EXPECT_EQ(dump_json_text(1e-5), "1e-05");
}
