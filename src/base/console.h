#pragma once
// Plain report lines on standard output (table and demo-data reports, database messages, page
// failure lines). Each line is written whole and flushed, so lines from two threads never mix.

#include <cstdio>
#include <functional>
#include <string_view>

namespace ergovant {

void print_line(std::string_view text = {});

// Sends those lines to another stream from now on (the headless report keeps standard output for
// its own result). Call before other threads print.
void set_report_output(std::FILE* stream);

// Hands every line (without its newline) to sink instead of a stream, until it is set again; an
// empty function restores the stream. The previous sink is returned. The sink is called under the
// console's lock, one line at a time, from whichever thread prints.
using ReportSink = std::function<void(std::string_view line)>;
ReportSink set_report_sink(ReportSink sink);

}  // namespace ergovant
