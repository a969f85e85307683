// The `ergovant report` command line. Whatever the words, the command ends with one of its three
// statuses and never opens a real database: every --db names a file that cannot exist, and one is
// given first for the case that none is.
//
// Input: the words, separated by NUL or newline. Run with -close_fd_mask=3 to silence the
// command's output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/report.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kNoDatabase = "/nonexistent/fuzz.db";

// "--db X" and "--db=X" from the input keep their shape, not their path; "--db=" stays empty.
std::vector<std::string> words_of(std::string_view input) {
    std::vector<std::string> words{"--db=" + std::string(kNoDatabase)};
    bool next_is_path = false;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find_first_of(std::string_view("\0\n", 2), start);
        if (end == std::string_view::npos) end = input.size();
        std::string word(input.substr(start, end - start));
        if (next_is_path) {
            word = kNoDatabase;
        } else if (word.rfind("--db=", 0) == 0 && word.size() > 5) {
            word = "--db=" + std::string(kNoDatabase);
        }
        next_is_path = !next_is_path && word == "--db";
        words.push_back(std::move(word));
        start = end + 1;
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words =
        words_of(std::string_view(reinterpret_cast<const char*>(data), size));
    const int status = ergovant::cli::run_report(words, {std::string(kNoDatabase), ergovant::system_clock()});
    FUZZ_CHECK(status == 0 || status == 1 || status == 2, "status " + std::to_string(status));
    return 0;
}
