#pragma once
// Plain report lines on standard output (table and demo-data reports, database messages, page
// failure lines). Each line is written whole and flushed, so lines from two threads never mix.

#include <string_view>

namespace ergovant {

void print_line(std::string_view text = {});

}  // namespace ergovant
