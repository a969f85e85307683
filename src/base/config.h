#pragma once
// Build-time configuration of the program. Nothing changes these values at run time; the one
// run-time override (the carbon factor) lives in the database.

#include <array>
#include <string>
#include <string_view>

namespace ergovant::config {

// ---- files ------------------------------------------------------------------------------------
// The folder `data` beside the executable and the files in it. Computed only: nothing here creates
// a folder. The entries that keep their files there (window, seed, init-db) create it first through
// ensure_data_dir(); a report never does. Tests never call them: they work on temporary files.
const std::string& DATA_DIR();
const std::string& DB_PATH();
const std::string& LOG_FILE();
// Register maps of meters beyond the built-in one (optional; read at start).
const std::string& METER_MAPS_FILE();
// Creates DATA_DIR with its parents; false (and the reason) when it cannot be made.
bool ensure_data_dir(std::string* error = nullptr);
inline constexpr std::string_view LOG_LEVEL = "INFO";

// ---- application and window -------------------------------------------------------------------
inline constexpr std::string_view APP_NAME = "Ergovant";
inline constexpr std::string_view APP_VERSION = "1.0.0";
inline constexpr int WINDOW_WIDTH = 1280;
inline constexpr int WINDOW_HEIGHT = 800;
inline constexpr int NAV_PANEL_WIDTH = 200;

// ---- collection, thresholds and defaults ------------------------------------------------------
inline constexpr int COLLECT_INTERVAL_SECONDS = 30;
inline constexpr double PUE_LEVEL_EXCELLENT = 1.3;
inline constexpr double PUE_LEVEL_GOOD = 1.5;
inline constexpr double PUE_LEVEL_AVERAGE = 2.0;
inline constexpr double PUE_LEVEL_POOR = 2.0;
inline constexpr double LOAD_WARNING_THRESHOLD = 85.0;
inline constexpr double LOAD_CRITICAL_THRESHOLD = 95.0;
inline constexpr double PUE_ALARM_THRESHOLD = 1.8;
inline constexpr double ENERGY_SPIKE_THRESHOLD_PERCENT = 30.0;
inline constexpr double CAPACITY_WARNING_PERCENT = 80.0;
inline constexpr int CAPACITY_WARNING_DAYS = 90;
inline constexpr double CARBON_FACTOR_DEFAULT = 0.5703;
inline constexpr double DEFAULT_ANNUAL_CARBON_REDUCTION_KG = 50000.0;
inline constexpr double DEFAULT_PEAK_PRICE = 1.2;
inline constexpr double DEFAULT_VALLEY_PRICE = 0.4;
inline constexpr double DEFAULT_FLAT_PRICE = 0.8;
inline constexpr std::string_view DEFAULT_PEAK_HOURS = "9-12,14-17,19-22";
inline constexpr std::string_view DEFAULT_VALLEY_HOURS = "23-7";

// ---- colours (Catppuccin Mocha) ---------------------------------------------------------------
inline constexpr std::string_view COLOR_BG = "#1e1e2e";
inline constexpr std::string_view COLOR_BG_SECONDARY = "#313244";
inline constexpr std::string_view COLOR_TEXT_PRIMARY = "#cdd6f4";
inline constexpr std::string_view COLOR_TEXT_SECONDARY = "#a6adc8";
inline constexpr std::string_view COLOR_ACCENT = "#89b4fa";
inline constexpr std::string_view COLOR_NORMAL = "#a6e3a1";
inline constexpr std::string_view COLOR_WARNING = "#f9e2af";
inline constexpr std::string_view COLOR_ALARM = "#f38ba8";
inline constexpr std::string_view COLOR_EXCELLENT = "#94e2d5";
inline constexpr std::string_view COLOR_BORDER = "#45475a";
inline constexpr std::string_view COLOR_SELECTED = "#74c7ec";

// ---- vocabularies -----------------------------------------------------------------------------
inline constexpr std::array<std::string_view, 8> DEVICE_TYPES = {
    "服务器", "精密空调", "UPS主机", "配电柜", "冷却塔", "新风系统", "照明系统", "安防系统"};
inline constexpr std::array<std::string_view, 3> DEVICE_LOCATIONS = {"机房A", "机房B", "机房C"};
inline constexpr std::array<std::string_view, 4> DEVICE_STATUS = {"运行中", "待机", "维护中", "已离线"};
inline constexpr std::array<std::string_view, 1> IT_DEVICE_TYPES = {"服务器"};
inline constexpr std::array<std::string_view, 4> ALARM_TYPES = {"能耗突增", "PUE超标", "负载率", "设备离线"};
inline constexpr std::array<std::string_view, 3> ALARM_LEVELS = {"一般", "严重", "紧急"};
inline constexpr std::array<std::string_view, 3> ALARM_STATUS = {"未处理", "处理中", "已处理"};

inline bool is_it_device_type(std::string_view type) {
    for (auto t : IT_DEVICE_TYPES)
        if (t == type) return true;
    return false;
}

}  // namespace ergovant::config
