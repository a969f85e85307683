#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ergovant {
namespace {
std::FILE* g_output = nullptr;  // standard output unless redirected
}

void set_report_output(std::FILE* stream) { g_output = stream; }

void print_line(std::string_view text) {
    static std::mutex mutex;
    std::string line(text);
    line += '\n';
    std::lock_guard lock(mutex);
    std::FILE* out = g_output ? g_output : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace ergovant
