#pragma once
// Plain report lines on standard output (table and demo-data reports, database messages, page
// failure lines). Each line is written whole and flushed, so lines from two threads never mix.

#include <cstdio>
#include <string_view>

namespace ergovant {

void print_line(std::string_view text = {});

// Sends those lines to another stream from now on (the headless report keeps standard output for
// its own result). Call before other threads print.
void set_report_output(std::FILE* stream);

}  // namespace ergovant
