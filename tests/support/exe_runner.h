#pragma once
// Runs a copy of the real ergovant executable inside a temporary folder, so that its `data` folder
// (created beside the executable) is the temporary one and never the build's.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace ergovant::testing {

struct RunResult {
    int status = -1;
    std::string out;  // standard output
};

// Runs a shell command; its standard output and exit status.
inline RunResult run_command(const std::string& cmd) {
    RunResult r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ExeSandbox {
public:
    ExeSandbox() {
        exe_ = dir_.path() / "ergovant";
        std::filesystem::copy_file(ERGOVANT_EXE, exe_);
    }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path data_dir() const { return dir_.path() / "data"; }

    // args are passed through the shell; keep them to fixed test values.
    RunResult run(const std::string& args, const std::string& stderr_to = "/dev/null") const {
        return run_command("'" + exe_.string() + "' " + args + " 2>" + stderr_to + " </dev/null");
    }

private:
    TempDir dir_;
    std::filesystem::path exe_;
};

}  // namespace ergovant::testing
