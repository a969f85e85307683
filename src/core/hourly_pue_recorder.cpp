/*
 * Gates the hourly PUE recording to one success per clock hour; a missing database, an empty
 * result or an exception leaves the hour unmarked, so the next cycle tries again.
 */
#include "core/hourly_pue_recorder.h"

#include <fmt/format.h>

#include <exception>

#include "core/pue_calculator.h"

namespace ergovant {

HourlyPueRecorder::HourlyPueRecorder(Logger logger, std::shared_ptr<Clock> clock)
    : logger_(std::move(logger)), clock_(std::move(clock)) {}

void HourlyPueRecorder::record(const std::shared_ptr<DatabaseManager>& db, const DateTime& now) {
    // The first 13 characters of timestamp_text form the "YYYY-MM-DD HH" key, so every cycle
    // within one clock hour compares equal.
    const std::string hour = now.timestamp_text().substr(0, 13);
    if (hour == recorded_for_hour_) return;
    try {
        if (!db) return;
        const auto recorded = PUECalculator(db, clock_).record_completed_hours(now);
        if (!recorded) return;  // tried again at the next cycle
        recorded_for_hour_ = hour;
        if (*recorded > 0) logger_->info("{}", fmt::format("已记录 {} 个整点小时的 PUE", *recorded));
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("记录整点 PUE 失败：{}", e.what()));
    }
}

}  // namespace ergovant
