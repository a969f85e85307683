/*
 * Writes each line whole under one process-wide mutex, with the newline appended beforehand, then
 * flushes standard output.
 */
#include "utils/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ergovant {

void print_line(std::string_view text) {
    static std::mutex mutex;
    std::string line(text);
    line += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace ergovant
