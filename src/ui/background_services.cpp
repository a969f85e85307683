#include "ui/background_services.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "core/energy_collector.h"
#include "core/reading_purger.h"
#include "store/db_manager.h"
#include "ui/main_window.h"

namespace ergovant {

namespace {

// How long one collection cycle (or one purge step) waits for another program's lock before it is
// given up for this round.
constexpr int kCollectorLockWaitMs = 2'000;

}  // namespace

BackgroundServices::BackgroundServices(std::shared_ptr<DatabaseManager> db, Logger logger,
                                       std::shared_ptr<Clock> clock, std::unique_ptr<RandomSource> random,
                                       std::vector<RegisterMap> register_maps,
                                       std::optional<std::chrono::milliseconds> collector_interval)
    : db_(std::move(db)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      random_(std::move(random)),
      register_maps_(std::move(register_maps)),
      collector_interval_(collector_interval) {}

BackgroundServices::~BackgroundServices() { stop_and_join(); }

void BackgroundServices::start(MainWindow& window) {
    CollectorOptions options;
    if (collector_interval_) options.interval = *collector_interval_;
    collector_ = std::make_shared<EnergyCollector>(db_, logger_, clock_, std::move(random_), options);
    collector_->set_register_maps(register_maps_);
    const std::string path = db_->get_db_path();
    // The collector writes through a connection of its own, waiting a little for a foreign lock and
    // trying again next cycle; the window thread reads through the other one and never waits long:
    // a lock held elsewhere shows in the status bar, not as a frozen window.
    if (!path.empty()) {
        auto writer = DatabaseManager::open_independent(path);
        writer->set_busy_timeout(kCollectorLockWaitMs);
        collector_->set_writer(std::move(writer));
    }
    QPointer<MainWindow> target(&window);
    collector_->set_on_collect_update([target](const CollectReport& report) {
        // Widgets belong to the window thread: the report travels there by a queued call, which Qt
        // drops if the window is gone by then.
        if (!target) return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, report] {
                if (target) target->on_collection_cycle(report);
            },
            Qt::QueuedConnection);
    });
    window.set_energy_collector(collector_);
    // Readings of deleted devices are removed in the background, on a connection of their own.
    if (!path.empty()) {
        auto purge_db = DatabaseManager::open_independent(path);
        purge_db->set_busy_timeout(kCollectorLockWaitMs);
        purger_ = std::make_unique<ReadingPurger>(std::move(purge_db), logger_);
        purger_thread_ = purger_->start_thread();
    }
    collector_thread_ = collector_->start_thread();
    logger_->info("{}", "能耗数据采集线程已启动（守护线程）");
}

void BackgroundServices::stop_and_join() {
    if (collector_) collector_->stop();
    if (purger_) purger_->stop();
    if (collector_thread_.joinable()) {
        collector_thread_.join();
        logger_->info("{}", "能耗采集线程已停止");
    }
    if (purger_thread_.joinable()) purger_thread_.join();
}

}  // namespace ergovant
