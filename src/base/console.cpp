/*
 * Sends every report line through one mutex: print_line hands it to the installed sink if there is
 * one, otherwise appends a newline and writes it to the chosen stream (stdout when none is set),
 * flushing each line.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ergovant {
namespace {
std::FILE* g_output = nullptr;  // standard output unless redirected
std::mutex g_mutex;
ReportSink g_sink;
}  // namespace

void set_report_output(std::FILE* stream) { g_output = stream; }

ReportSink set_report_sink(ReportSink sink) {
    std::lock_guard lock(g_mutex);
    // After the swap the parameter holds the previous sink, which goes back to the caller.
    std::swap(g_sink, sink);
    return sink;
}

void print_line(std::string_view text) {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(text);
        return;
    }
    std::string line(text);
    line += '\n';
    std::FILE* out = g_output ? g_output : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace ergovant
