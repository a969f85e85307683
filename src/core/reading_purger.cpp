/*
 * Runs a background loop that, each POLL_SECONDS or sooner when woken, checks device_purge and
 * hands any listed devices to purge_detached_devices, logging what happened. stop() and wake()
 * change their flags under wait_mutex_ and then notify, so the loop's wait sees the change at once
 * instead of at the end of its poll; cancel_ is also passed to the purge so that stop() can cut a
 * long purge short.
 */
#include "core/reading_purger.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>

#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {

ReadingPurger::ReadingPurger(std::shared_ptr<DatabaseManager> db, Logger logger)
    : db_(std::move(db)), logger_(std::move(logger)) {}

std::thread ReadingPurger::start_thread() {
    // Set before the thread exists, so the loop's first check of running_ cannot see false and
    // exit at once.
    running_ = true;
    return std::thread([this] {
        pthread_setname_np(pthread_self(), "ReadingPurger");
        run_loop();
    });
}

void ReadingPurger::wake() {
    {
        std::lock_guard lock(wait_mutex_);
        woken_ = true;
    }
    wait_cv_.notify_all();
}

void ReadingPurger::stop() {
    {
        std::lock_guard lock(wait_mutex_);
        // Changed under the mutex so a notify cannot fall between the loop's predicate check and
        // its wait and be lost.
        running_ = false;
        cancel_ = true;
    }
    wait_cv_.notify_all();
}

bool ReadingPurger::purge_now() {
    // A read first: the usual answer is "nothing to do", and it should not take the write lock.
    const auto pending = db_->read_unit([](Unit& u) {
        return u.table_exists("device_purge") && u.scalar("SELECT 1 FROM device_purge LIMIT 1").has_value();
    });
    // An empty result means the read itself failed.
    if (!pending) return false;
    if (!*pending) return true;
    const auto result = purge_detached_devices(*db_, &cancel_);
    if (!result) {
        // A cancel comes from stop(), so it is not reported as a failure.
        if (!cancel_) logger_->warn("{}", "清除已删除设备的能耗数据未完成，稍后继续");
        return false;
    }
    logger_->info("{}", fmt::format("已清除已删除设备的能耗数据：{} 台设备，{} 条读数，用时 {:.1f} 秒",
                                    result->devices, result->readings, result->seconds));
    return true;
}

void ReadingPurger::run_loop() {
    while (running_) {
        try {
            purge_now();
        } catch (const std::exception& e) {
            logger_->error("{}", fmt::format("清除已删除设备的能耗数据时发生异常：{}", e.what()));
        }
        std::unique_lock lock(wait_mutex_);
        wait_cv_.wait_for(lock, std::chrono::seconds(POLL_SECONDS), [this] { return !running_ || woken_; });
        // Cleared after each wait, so one wake() shortens only one wait.
        woken_ = false;
    }
}

}  // namespace ergovant
