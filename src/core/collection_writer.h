#pragma once
// The storing half of a collection cycle: a batch goes into the database in one write unit, so the
// lock is held only for the inserts and a crash leaves the whole cycle or none of it. Each reading
// has a savepoint of its own, so one refused row never takes the others with it; the cycle's hour
// totals are summed once for the batch, not once per reading; the meters' offline alarms go in with
// the readings, through the alarm engine.
//
// Threads: a writer lives for one batch on the thread that stores it (the collector's); the
// database manager serialises its unit against the other threads.

#include <memory>

#include "base/datetime.h"
#include "core/collect_report.h"
#include "core/collection_batch.h"
#include "store/db_manager.h"

namespace ergovant {

class CollectionWriter {
public:
    CollectionWriter(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock);

    // Stores the batch; the report of the cycle. Nothing of it landed when failure is set: the
    // unit failed, or every reading was refused for one cause (a read-only file, a full disk).
    CollectReport store(const CollectionBatch& batch);

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
