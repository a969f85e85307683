#pragma once
// The threads that run beside the window: the collector and the remover of deleted devices'
// readings, each writing through a connection of its own to the window's database file. The
// program's root owns them: it starts them once the window can be told of each cycle and stops and
// joins them as soon as the window's event loop ends, so that nothing is written after the window
// closes and no thread outlives the database.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "meter/register_map.h"

namespace ergovant {

class DatabaseManager;
class EnergyCollector;
class MainWindow;
class ReadingPurger;

class BackgroundServices {
public:
    // Nothing is read or started yet. random: the simulated devices' variation; collector_interval:
    // the wait between cycles (default the program's collection interval).
    BackgroundServices(std::shared_ptr<DatabaseManager> db, Logger logger, std::shared_ptr<Clock> clock,
                       std::unique_ptr<RandomSource> random, std::vector<RegisterMap> register_maps,
                       std::optional<std::chrono::milliseconds> collector_interval = std::nullopt);
    // Stops and joins whatever still runs.
    ~BackgroundServices();
    BackgroundServices(const BackgroundServices&) = delete;
    BackgroundServices& operator=(const BackgroundServices&) = delete;

    // Builds the collector and the purger and starts their threads; each cycle's report reaches the
    // window on the window thread (dropped once the window is gone). Hands the window the collector.
    void start(MainWindow& window);
    // Stops both threads and waits for them; safe to call twice and before start().
    void stop_and_join();

    // The collector, or null before start().
    const std::shared_ptr<EnergyCollector>& collector() const { return collector_; }

private:
    std::shared_ptr<DatabaseManager> db_;
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<RandomSource> random_;
    std::vector<RegisterMap> register_maps_;
    std::optional<std::chrono::milliseconds> collector_interval_;
    std::shared_ptr<EnergyCollector> collector_;
    std::thread collector_thread_;
    std::unique_ptr<ReadingPurger> purger_;
    std::thread purger_thread_;
};

}  // namespace ergovant
