#pragma once
// Removes, in the background, the readings of deleted devices (see detach_device): a device-year is
// about a million rows and seconds of writing, done in short steps so that the collector and the
// window keep writing meanwhile. Also finishes, at start, a removal cut short by the program's end.
//
// Threads: run_loop() (the thread made by start_thread()) alone touches the database connection it
// was given; stop() and wake() may be called from any thread. Whoever starts the thread stops it and
// joins it before the purger goes away.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "store/db_manager.h"

namespace ergovant {

class ReadingPurger {
public:
    ReadingPurger(std::shared_ptr<DatabaseManager> db, Logger logger);

    std::thread start_thread();
    // Looks for readings to remove now instead of at the next poll.
    void wake();
    void stop();

    // One pass: removes every listed device's readings; false when a step failed. Logs what it did.
    bool purge_now();

    static constexpr int POLL_SECONDS = 2;

private:
    void run_loop();

    std::shared_ptr<DatabaseManager> db_;
    Logger logger_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    bool woken_ = false;
};

}  // namespace ergovant
