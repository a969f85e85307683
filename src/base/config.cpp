/*
 * Resolves the program's data files inside a "data" folder next to the running executable, found
 * through /proc/self/exe, or in the working directory when that link cannot be read. The paths are
 * computed together on first use and handed out by reference; ensure_data_dir creates the folder.
 */
#include "base/config.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ergovant::config {
namespace {

std::filesystem::path program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

struct Paths {
    std::string data_dir;
    std::string db_path;
    std::string log_file;
    std::string meter_maps_file;
};

const Paths& paths() {
    // Runs once, so a later change of working directory does not move the paths any accessor
    // returns.
    static const Paths p = [] {
        const auto dir = program_dir() / "data";
        return Paths{dir.string(), (dir / "energy_center.db").string(), (dir / "system.log").string(),
                     (dir / "meter_maps.json").string()};
    }();
    return p;
}

}  // namespace

const std::string& DATA_DIR() { return paths().data_dir; }
const std::string& DB_PATH() { return paths().db_path; }
const std::string& LOG_FILE() { return paths().log_file; }
const std::string& METER_MAPS_FILE() { return paths().meter_maps_file; }
bool ensure_data_dir(std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(DATA_DIR(), ec);
    if (ec && error) *error = ec.message();
    return !ec;
}

}  // namespace ergovant::config
