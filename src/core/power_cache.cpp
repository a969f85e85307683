/*
 * Keeps one PowerLevels value behind a mutex. Writers build or take a finished value and move or
 * swap it in under the lock. Readers copy it, turn it into a map or sum it under the lock and
 * return the result. Rounding to 4 decimals happens after the lock is let go, so the lock covers
 * only the copy or the sum.
 */
#include "core/power_cache.h"

#include <utility>

#include "base/rounding.h"

namespace ergovant {

void PowerCache::start(const std::vector<Device>& devices) {
    // The levels are built before the lock is taken, so the lock is held only for the move.
    PowerLevels levels(devices);
    std::lock_guard lock(mutex_);
    levels_ = std::move(levels);
}

void PowerCache::follow_register(const std::vector<Device>& devices) {
    // Built outside the lock from a copy: the register may hold thousands of devices.
    PowerLevels levels = this->levels().for_register(devices);
    std::lock_guard lock(mutex_);
    levels_ = std::move(levels);
}

PowerLevels PowerCache::levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
}

void PowerCache::assign(PowerLevels levels) {
    std::lock_guard lock(mutex_);
    std::swap(levels_, levels);  // the old levels are freed after the lock is let go
}

std::map<std::int64_t, double> PowerCache::powers() const {
    std::lock_guard lock(mutex_);
    return levels_.as_map();
}

double PowerCache::total() const {
    double total;
    {
        std::lock_guard lock(mutex_);
        total = levels_.total();
    }
    return round_to(total, 4);
}

double PowerCache::it_total() const {
    double total;
    {
        std::lock_guard lock(mutex_);
        total = levels_.it_total();
    }
    return round_to(total, 4);
}

double PowerCache::load_ratio() const {
    std::lock_guard lock(mutex_);
    return levels_.load_ratio();
}

// All three parts are read in one hold of the lock, so the total, the ratio and the powers come
// from the same levels.
PowerSnapshot PowerCache::snapshot() const {
    PowerSnapshot snapshot;
    double total;
    {
        std::lock_guard lock(mutex_);
        total = levels_.total();
        snapshot.server_load_ratio = levels_.load_ratio();
        snapshot.device_powers = levels_.as_map();
    }
    snapshot.total_power = round_to(total, 4);
    return snapshot;
}

}  // namespace ergovant
