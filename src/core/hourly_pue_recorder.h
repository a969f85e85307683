#pragma once
// Records the PUE of the completed clock hours at the first collection cycle of each hour (and at
// the first cycle after start, for the hours missed while the program was closed). A recording
// that could not be made is tried again at the next cycle.
//
// Threads: one thread at a time (the collector's); it keeps the hour it last recorded for.

#include <memory>
#include <string>

#include "base/datetime.h"
#include "base/logger.h"
#include "store/db_manager.h"

namespace ergovant {

class HourlyPueRecorder {
public:
    HourlyPueRecorder(Logger logger, std::shared_ptr<Clock> clock);

    // Called at every cycle started at now; records through db. Logs its failures, throws none.
    void record(const std::shared_ptr<DatabaseManager>& db, const DateTime& now);

private:
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::string recorded_for_hour_;  // "YYYY-MM-DD HH" of the last recording
};

}  // namespace ergovant
