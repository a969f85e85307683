#include "cli/database_file.h"

#include <fstream>
#include <string_view>

namespace ergovant::cli {

bool has_sqlite_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[16] = {};
    in.read(header, sizeof header);
    if (in.gcount() == 0) return true;  // an empty file is an empty database
    return in.gcount() == 16 && std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16);
}

}  // namespace ergovant::cli
