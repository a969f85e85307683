#pragma once
// What one collection cycle did, as the collector hands it to its update callback and the writer
// hands it to the collector. Plain data: it is copied to whatever thread shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ergovant {

struct CollectReport {
    bool counted = false;   // false when there was no device and nothing was done
    std::string timestamp;  // the stamp of every row of the cycle
    int success = 0;
    int skipped = 0;  // offline devices
    int failed = 0;
    std::vector<std::int64_t> stored_device_ids;  // a row of this cycle was stored for each
    std::vector<std::int64_t> failed_device_ids;
    // Why the cycle's rows could not be stored, for the user (a locked, read-only or full
    // database); none when they were, or when only single devices were refused.
    std::optional<std::string> failure;
    bool database_busy = false;  // the failure is another program's lock: collection resumes by itself
    // The cycle's offline alarms went into the database with it (also when there were none).
    bool alarms_stored = false;
};

}  // namespace ergovant
