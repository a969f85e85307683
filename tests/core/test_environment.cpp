// Every test of this program logs into a temporary folder: a logger set up with its defaults must
// never create the real data folder beside the test executable.

#include <gtest/gtest.h>

#include <memory>

#include "base/logger.h"
#include "test_support.h"

namespace {

class LogSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<ergovant::testing::TempDir>();
        ergovant::detail::set_default_log_file_for_tests(dir_->file("system.log"));
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<ergovant::testing::TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kLogSandbox =
    ::testing::AddGlobalTestEnvironment(new LogSandbox);

}  // namespace
