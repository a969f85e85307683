/*
 * Keeps the alarm_records table and raises alarms from the stored readings. spike_alarm, pue_alarm
 * and offline_alarm each build a NewAlarm without storing it, and check_load_rate only returns a
 * level. The public check_* methods store what those build through saved and save_alarm.
 * detect_all reads one snapshot of devices, newest readings and hour-before-last averages, then
 * applies the checks to each device and to the totals. run_all_checks and patrol store a patrol's
 * alarms in one write unit through insert_alarm, the single insert path. Operator actions change
 * an alarm's status and write a journal line in the same unit, and page_figures reads those lines
 * back through parse_journal_text to show who handled each alarm.
 */
#include "core/alarm_engine.h"

#include <fmt/format.h>

#include <unordered_map>

#include "base/config.h"
#include "base/row.h"
#include "core/operation_journal.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// The state every new alarm is inserted with, and the only state the filtered listing returns.
constexpr const char* kUnresolved = "未处理";
// Written by resolve_in; take_in_hand skips alarms in this state, and count_open treats every
// other status, NULL included, as open.
constexpr const char* kResolved = "已处理";
constexpr const char* kSevere = "严重";
// Set by take_in_hand, and the action page_figures records for a JOURNAL_IN_HAND line.
constexpr const char* kInHand = "处理中";
// journal_text writes these three marks and parse_journal_text splits on them. Changing any of
// them makes earlier journal lines unreadable to page_figures, which then skips them.
constexpr std::string_view kJournalPrefix = "告警 ID=";
constexpr std::string_view kHandlerMark = "；处理人：";
constexpr std::string_view kNoteMark = "；备注：";
// offline_alarm raises an alarm for a device whose status column holds exactly this text, even
// when its readings are recent.
constexpr std::string_view kOffline = "已离线";
// The interval given to a reading whose stamp cannot be read: far beyond any offline limit.
constexpr double kUnreadableStampSeconds = 99999.0;

// Text and id columns stored as NULL become empty text or 0. device_id and resolved_at keep the
// missing value, so a data-centre alarm and an unresolved alarm stay distinguishable.
AlarmRecord to_alarm_record(const Row& row) {
    AlarmRecord alarm;
    alarm.id = row.get_int("id").value_or(0);
    alarm.alarm_type = row.get_text("alarm_type").value_or("");
    alarm.alarm_level = row.get_text("alarm_level").value_or("");
    alarm.device_id = row.get_int("device_id");
    alarm.alarm_content = row.get_text("alarm_content").value_or("");
    alarm.status = row.get_text("status").value_or("");
    alarm.created_at = row.get_text("created_at").value_or("");
    alarm.resolved_at = row.get_text("resolved_at");
    return alarm;
}

}  // namespace

// The manager is kept as given; methods that reach the store dereference it without a check.
AlarmEngine::AlarmEngine(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock)
    : db_(std::move(db)), clock_(required_clock(std::move(clock))) {}

// ---- alarm records ------------------------------------------------------------------------------

namespace {

// Two statements because only the filtered one binds a parameter. Both put the newest created_at
// first and break ties by the larger id, so alarms made in the same second come out newest insert
// first.
std::vector<AlarmRecord> list_in(Unit& u, bool unresolved_only) {
    const Rows rows = unresolved_only
                          ? u.query(
                                "SELECT id, alarm_type, alarm_level, device_id, alarm_content, status, "
                                "created_at, resolved_at "
                                "FROM alarm_records WHERE status = ? ORDER BY created_at DESC, id DESC",
                                {kUnresolved})
                          : u.query(
                                "SELECT id, alarm_type, alarm_level, device_id, alarm_content, status, "
                                "created_at, resolved_at "
                                "FROM alarm_records ORDER BY created_at DESC, id DESC");
    std::vector<AlarmRecord> alarms;
    alarms.reserve(rows.size());
    for (const Row& row : rows) alarms.push_back(to_alarm_record(row));
    return alarms;
}

// True only when a row with the id existed. An already resolved alarm is updated again and gets a
// new resolved_at.
bool resolve_in(Unit& u, std::int64_t id, const std::string& at) {
    return u.execute("UPDATE alarm_records SET status = ?, resolved_at = ? WHERE id = ?",
                     {kResolved, at, id}) > 0;
}

bool delete_in(Unit& u, std::int64_t id) {
    return u.execute("DELETE FROM alarm_records WHERE id = ?", {id}) > 0;
}

}  // namespace

// A store that cannot answer gives an empty list, which looks the same as having no alarms.
std::vector<AlarmRecord> AlarmEngine::list_alarms(bool unresolved_only) const {
    return db_->read_unit([&](Unit& u) { return list_in(u, unresolved_only); })
        .value_or(std::vector<AlarmRecord>{});
}

std::vector<AlarmRecord> AlarmEngine::get_all_alarms() const { return list_alarms(false); }

std::vector<AlarmRecord> AlarmEngine::get_unresolved_alarms() const { return list_alarms(true); }

// The timestamp is taken before the write unit opens, so the stored time is when the call was
// made, not when the write got its turn.
bool AlarmEngine::resolve_alarm(std::optional<std::int64_t> alarm_id) {
    if (!alarm_id || *alarm_id <= 0) return false;
    const std::string at = clock_->now().timestamp_text();
    return db_->write_unit([&](Unit& u) { return resolve_in(u, *alarm_id, at); }).value_or(false);
}

bool AlarmEngine::delete_alarm(std::optional<std::int64_t> alarm_id) {
    if (!alarm_id || *alarm_id <= 0) return false;
    return db_->write_unit([&](Unit& u) { return delete_in(u, *alarm_id); }).value_or(false);
}

// Returns -1 when the write unit fails, otherwise the id that insert_alarm reported.
std::int64_t AlarmEngine::save_alarm(const std::string& alarm_type, const std::string& alarm_level,
                                     std::optional<std::int64_t> device_id,
                                     const std::string& alarm_content) {
    const NewAlarm alarm{alarm_type, alarm_level, device_id, alarm_content};
    return db_->write_unit([&](Unit& u) { return insert_alarm(u, alarm); }).value_or(std::int64_t{-1});
}

// Runs inside the caller's unit, so a patrol can store several alarms and its journal line
// together. created_at comes from the clock at each insert, and resolved_at starts NULL.
std::int64_t AlarmEngine::insert_alarm(Unit& u, const NewAlarm& alarm) {
    u.execute(
        "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, created_at, "
        "resolved_at) VALUES (?, ?, ?, ?, ?, ?, NULL)",
        {alarm.alarm_type, alarm.alarm_level, alarm.device_id, alarm.alarm_content, kUnresolved,
         clock_->now().timestamp_text()});
    return u.last_insert_id();
}

// ---- the four checks ----------------------------------------------------------------------------

std::optional<NewAlarm> AlarmEngine::spike_alarm(std::int64_t device_id, double current_power,
                                                 std::optional<double> previous_hour_avg_power) const {
    // A missing, zero, negative or NaN average gives no alarm. The negated comparison counts NaN
    // as not above zero, so the division below never divides by zero.
    if (!previous_hour_avg_power || !(*previous_hour_avg_power > 0)) return std::nullopt;
    const double previous = *previous_hour_avg_power;
    // Growth over the earlier average: 13 kW now against 10 kW before gives (13 - 10) / 10 * 100 =
    // 30%. That fires only if it is strictly above the configured threshold.
    const double spike_percent = (current_power - previous) / previous * 100;
    if (!(spike_percent > config::ENERGY_SPIKE_THRESHOLD_PERCENT)) return std::nullopt;
    NewAlarm alarm{
        "能耗突增", kSevere, device_id,
        fmt::format(
            "设备 ID={} 能耗突增告警：当前功率 {:.2f} kW，上一小时平均 {:.2f} kW，增长 {:.1f}%（阈值 {}%）",
            device_id, current_power, previous, spike_percent,
            python_float_repr(config::ENERGY_SPIKE_THRESHOLD_PERCENT))};
    return alarm;
}

std::optional<NewAlarm> AlarmEngine::pue_alarm(std::optional<double> current_pue) const {
    // Same NaN-rejecting form as the spike check; a PUE exactly at the threshold does not fire.
    if (!current_pue || !(*current_pue > 0)) return std::nullopt;
    if (!(*current_pue > config::PUE_ALARM_THRESHOLD)) return std::nullopt;
    // No device id, since PUE describes the whole data centre.
    NewAlarm alarm{
        "PUE超标", kSevere, std::nullopt,
        fmt::format(
            "数据中心 PUE 超标告警：当前 PUE = {:.3f}，阈值 = {}，建议检查空调运行状态、IT 设备散热情况",
            *current_pue, python_float_repr(config::PUE_ALARM_THRESHOLD))};
    return alarm;
}

std::optional<NewAlarm> AlarmEngine::offline_alarm(std::int64_t device_id,
                                                   std::optional<double> interval_seconds,
                                                   const std::optional<std::string>& device_status) const {
    std::string content;
    // Age is tested before status, so a stale device gets the age text. For example, 300 seconds
    // is above the 120-second limit and is shown as 300. A missing interval falls through to the
    // status test.
    if (interval_seconds && *interval_seconds > OFFLINE_LIMIT_SECONDS) {
        content = fmt::format("设备 ID={} 离线告警：距离上次采集已 {:.0f} 秒（阈值 120 秒）", device_id,
                              *interval_seconds);
    } else if (device_status == kOffline) {
        content = fmt::format("设备 ID={} 已被标记为离线状态", device_id);
    } else {
        return std::nullopt;
    }
    NewAlarm alarm{"设备离线", kSevere, device_id, std::move(content)};
    return alarm;
}

bool AlarmEngine::check_energy_spike(std::int64_t device_id, double current_power,
                                     std::optional<double> previous_hour_avg_power) {
    // Returns true whenever an alarm was built, whether or not save_alarm managed to store it.
    return saved(spike_alarm(device_id, current_power, previous_hour_avg_power));
}

bool AlarmEngine::check_pue_alarm(std::optional<double> current_pue) { return saved(pue_alarm(current_pue)); }

std::pair<bool, std::string> AlarmEngine::check_load_rate(
    std::optional<double> current_load_rate_percent) const {
    // A missing or negative rate is normal. The critical threshold is tested first so the higher
    // level wins, and a rate equal to a threshold already reaches that level.
    if (!current_load_rate_percent || *current_load_rate_percent < 0) return {false, "正常"};
    if (*current_load_rate_percent >= config::LOAD_CRITICAL_THRESHOLD) return {true, "紧急"};
    if (*current_load_rate_percent >= config::LOAD_WARNING_THRESHOLD) return {true, "严重"};
    return {false, "正常"};
}

bool AlarmEngine::check_device_offline(std::int64_t device_id,
                                       std::optional<double> last_collect_interval_seconds,
                                       std::optional<std::string> device_status) {
    return saved(offline_alarm(device_id, last_collect_interval_seconds, device_status));
}

// save_alarm's id, or its -1, is dropped; the result says only whether an alarm existed.
bool AlarmEngine::saved(const std::optional<NewAlarm>& alarm) {
    if (!alarm) return false;
    save_alarm(alarm->alarm_type, alarm->alarm_level, alarm->device_id, alarm->alarm_content);
    return true;
}

// ---- the patrol ---------------------------------------------------------------------------------

std::vector<NewAlarm> AlarmEngine::run_all_checks(const EnergyCollector* /*collector_reference*/) {
    // Detection runs in its own read snapshot before any write is opened.
    const std::vector<NewAlarm> raised = detect_all();
    // With nothing raised, no write unit is opened at all.
    if (raised.empty()) return raised;
    // All of the patrol's alarms land together or none does (a patrol whose write failed raised nothing).
    const auto stored = db_->write_unit([&](Unit& u) {
        for (const NewAlarm& alarm : raised) insert_alarm(u, alarm);
    });
    // stored has a value only when the unit went through; otherwise the caller sees an empty
    // patrol.
    return stored ? raised : std::vector<NewAlarm>{};
}

AlarmEngine::PatrolOutcome AlarmEngine::patrol(OperationJournal& journal) {
    PatrolOutcome outcome;
    // Unlike run_all_checks, the write opens even when nothing was raised. So every stored patrol
    // leaves a journal line with its count, zero included.
    outcome.raised = detect_all();
    const auto stored = db_->write_unit([&](Unit& u) {
        for (const NewAlarm& alarm : outcome.raised) insert_alarm(u, alarm);
        journal.record(u, JOURNAL_PATROL, fmt::format("巡检发现 {} 条新告警", outcome.raised.size()));
    });
    // The raised list is cleared so the outcome never reports alarms that were not stored.
    if (!stored) {
        outcome.raised.clear();
        outcome.result = CommandResult::failed(*db_, "巡检结果未能写入数据库");
    } else {
        outcome.result = CommandResult::ok();
    }
    return outcome;
}

std::vector<NewAlarm> AlarmEngine::detect_all() const {
    std::vector<NewAlarm> raised;
    const DateTime now = clock_->now();
    // The earlier average covers stamps from two hours ago up to, but not including, one hour ago.
    // These bounds are compared as timestamp text.
    const std::string two_hours_ago = now.add_seconds(-7200).timestamp_text();
    const std::string one_hour_ago = now.add_seconds(-3600).timestamp_text();

    // Everything the patrol reads, in one snapshot and a fixed number of statements however many
    // devices there are (a query or two per device made the patrol of a thousand devices take
    // hundreds of milliseconds).
    struct Newest {
        double power = 0.0;
        std::string stamp;
    };
    struct Average {
        double sum = 0.0;
        std::int64_t count = 0;
    };
    Rows devices;
    std::unordered_map<std::int64_t, Newest> newest_of;
    std::unordered_map<std::int64_t, Average> earlier_of;
    // The read unit's result is ignored. If the read fails, devices stays empty and the patrol
    // raises nothing.
    db_->read_unit([&](Unit& u) {
        devices = u.query("SELECT id, name, device_type, status, rated_power FROM devices ORDER BY id ASC");
        // The newest reading is the last one stored (the greatest id), not the greatest stamp: after
        // the clock is set back the two differ. energy_latest holds that id per device, kept by the
        // triggers, so the lookup costs the same however many readings the device has.
        for (auto rows = u.cursor("SELECT l.device_id, e.active_power, e.timestamp FROM energy_latest l "
                                  "JOIN energy_data e ON e.id = l.reading_id");
             rows.next();)
            newest_of[rows.integer(0)] = {rows.real(1), rows.text(2)};
        // The hour before last of every device, read in the order of the time index: a device's
        // readings come in the order its own index gives them, so each sum adds up as AVG over that
        // device alone does (NULL skipped, any other value counted), to the same last bit.
        for (auto rows = u.cursor("SELECT device_id, active_power FROM energy_data "
                                  "WHERE timestamp >= ? AND timestamp < ? AND device_id IS NOT NULL "
                                  "ORDER BY timestamp, id",
                                  {two_hours_ago, one_hour_ago});
             rows.next();) {
            if (rows.is_null(1)) continue;
            // An entry is made only after the NULL test, so every stored average has a count of at
            // least one.
            Average& a = earlier_of[rows.integer(0)];
            a.sum += rows.real(1);
            ++a.count;
        }
    });

    double total_power = 0.0;
    double it_power = 0.0;
    double rated_it_sum = 0.0;
    // Devices are walked in id order, so per-device alarms come out in that order, with the PUE
    // and load-rate alarms last.
    for (const Row& device : devices) {
        const auto device_id = device.get_int("id");
        if (!device_id) continue;
        const auto device_type = device.get_text("device_type");
        // Rated power counts for every IT device, whether it has readings or not.
        const bool is_it = device_type && config::is_it_device_type(*device_type);
        if (is_it) rated_it_sum += device.get_double("rated_power").value_or(0.0);

        const auto found = newest_of.find(*device_id);
        const Newest* newest = found == newest_of.end() ? nullptr : &found->second;

        double interval = 0.0;
        if (newest) {
            const std::string& stamp = newest->stamp;
            // An empty stamp, like a device with no reading, leaves the interval at 0 and never
            // ages into an offline alarm; only the status can flag such devices.
            if (!stamp.empty()) {
                if (auto at = DateTime::parse_timestamp(stamp)) {
                    // Whole seconds between the two stamps plus the fraction of a second in now. A
                    // reading stamped 12:00:00 seen at 12:03:00.5 gives 180.5 seconds, which is
                    // past the 120-second limit.
                    interval = static_cast<double>(now.to_epoch_seconds() - at->to_epoch_seconds()) +
                               now.microsecond / 1e6;
                } else {
                    interval = kUnreadableStampSeconds;
                }
            }
        }

        // Every device with readings counts towards the totals, offline or not.
        const double current_power = newest ? newest->power : 0.0;
        // Power is added before the offline test, so an offline device with readings still counts
        // in the PUE and load figures.
        if (newest) {
            total_power += current_power;
            if (is_it) it_power += current_power;
        }

        // The offline alarm takes precedence: continue skips the spike check for that device.
        if (auto alarm = offline_alarm(*device_id, interval, device.get_text("status"))) {
            raised.push_back(std::move(*alarm));
            continue;
        }
        if (!newest) continue;
        const auto earlier = earlier_of.find(*device_id);
        // A device with no readings in the earlier window gets 0, which spike_alarm rejects.
        const double previous = earlier == earlier_of.end()
                                    ? 0.0
                                    : earlier->second.sum / static_cast<double>(earlier->second.count);
        if (auto alarm = spike_alarm(*device_id, current_power, previous))
            raised.push_back(std::move(*alarm));
    }

    // Example: 150 kW in total over 100 kW of IT power gives a PUE of 1.5, which pue_alarm
    // compares with its threshold.
    if (it_power > 0 && total_power > 0) {
        if (auto alarm = pue_alarm(total_power / it_power)) raised.push_back(std::move(*alarm));
    }

    // Both sums must be positive, which also keeps the division defined. For example, 85.6 kW of
    // IT power over 100 kW rated gives 85.6%.
    if (rated_it_sum > 0 && it_power > 0) {
        const double load_rate_percent = it_power / rated_it_sum * 100;
        // check_load_rate supplies only the verdict and level word. The alarm is built here,
        // carrying that word as its level.
        const auto [needed, level_str] = check_load_rate(load_rate_percent);
        if (needed) {
            NewAlarm alarm{"负载率", level_str, std::nullopt,
                           fmt::format("数据中心 IT 设备负载率告警：当前负载率 {:.1f}%，级别：{}",
                                       load_rate_percent, level_str)};
            raised.push_back(std::move(alarm));
        }
    }
    return raised;
}

// ---- the operator's workflow ----------------------------------------------------------------------

std::string AlarmEngine::journal_text(std::int64_t alarm_id, const std::string& alarm_type,
                                      const std::string& handler, const std::string& note) {
    // Example: id 7, type PUE超标, handler ops and no note give "告警 ID=7（PUE超标）；处理人：ops". A note is
    // appended after its own mark only when it is non-empty.
    std::string text =
        fmt::format("{}{}（{}）{}{}", kJournalPrefix, alarm_id, alarm_type, kHandlerMark, handler);
    if (!note.empty()) text += fmt::format("{}{}", kNoteMark, note);
    return text;
}

std::optional<AlarmEngine::JournalLine> AlarmEngine::parse_journal_text(const std::string& text) {
    // A text shorter than the prefix compares unequal and gives no value.
    if (text.compare(0, kJournalPrefix.size(), kJournalPrefix) != 0) return std::nullopt;
    std::size_t pos = kJournalPrefix.size();
    std::int64_t id = 0;
    const std::size_t digits_from = pos;
    // At most 18 digits are read, so id * 10 + digit stays within std::int64_t. Any further digits
    // are left in place, and the handler mark is searched for from there.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - digits_from < 18)
        id = id * 10 + (text[pos++] - '0');
    // No digit right after the prefix means the text was not written by journal_text.
    if (pos == digits_from) return std::nullopt;
    // The bracketed alarm type is not parsed; it is skipped by searching for the handler mark.
    const std::size_t handler_at = text.find(kHandlerMark, pos);
    if (handler_at == std::string::npos) return std::nullopt;
    JournalLine line;
    line.alarm_id = id;
    const std::size_t handler_from = handler_at + kHandlerMark.size();
    // The handler never holds the full-width semicolon (the page refuses it), so the first note mark
    // after it ends the name, whatever the note itself contains.
    const std::size_t note_at = text.find(kNoteMark, handler_from);
    // With no note mark, the rest of the text is the handler and the note stays empty. This
    // matches journal_text leaving the mark out for an empty note.
    if (note_at == std::string::npos) {
        line.handler = text.substr(handler_from);
    } else {
        line.handler = text.substr(handler_from, note_at - handler_from);
        line.note = text.substr(note_at + kNoteMark.size());
    }
    return line;
}

namespace {

// The type of an alarm (the journal names it), or no value when no alarm has the id.
std::optional<std::string> alarm_type_of(Unit& u, std::int64_t id) {
    // An existing alarm with a NULL type reads as empty text, so it is never mistaken for a
    // missing one.
    const auto row = u.query_one("SELECT alarm_type, status FROM alarm_records WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return row->get_text("alarm_type").value_or("");
}

}  // namespace

// All ids are handled in one write unit. A failed unit returns 0 even if the loop had counted
// changes.
int AlarmEngine::take_in_hand(const std::vector<std::int64_t>& ids, const std::string& handler,
                              const std::string& note, OperationJournal& journal) {
    return db_
        ->write_unit([&](Unit& u) {
            int changed = 0;
            for (const std::int64_t id : ids) {
                const auto row =
                    u.query_one("SELECT alarm_type, status FROM alarm_records WHERE id = ?", {id});
                // A resolved alarm stays resolved: taking it in hand again would reopen it unnoticed.
                if (!row || row->get_text("status").value_or("") == kResolved) continue;
                // An update that touched no row is neither journalled nor counted.
                if (u.execute("UPDATE alarm_records SET status = ? WHERE id = ?", {kInHand, id}) <= 0)
                    continue;
                journal.record(u, JOURNAL_IN_HAND,
                               journal_text(id, row->get_text("alarm_type").value_or(""), handler, note));
                ++changed;
            }
            return changed;
        })
        .value_or(0);
}

int AlarmEngine::resolve_alarms(const std::vector<std::int64_t>& ids, const std::string& handler,
                                const std::string& note, OperationJournal& journal) {
    return db_
        ->write_unit([&](Unit& u) {
            int changed = 0;
            for (const std::int64_t id : ids) {
                const auto type = alarm_type_of(u, id);
                // An alarm already resolved is resolved again, with a new resolved_at and another
                // journal line. The clock is read per id.
                if (!type || !resolve_in(u, id, clock_->now().timestamp_text())) continue;
                journal.record(u, JOURNAL_RESOLVED, journal_text(id, *type, handler, note));
                ++changed;
            }
            return changed;
        })
        .value_or(0);
}

int AlarmEngine::delete_alarms(const std::vector<std::int64_t>& ids, const std::string& handler,
                               OperationJournal& journal) {
    return db_
        ->write_unit([&](Unit& u) {
            int changed = 0;
            for (const std::int64_t id : ids) {
                const auto type = alarm_type_of(u, id);
                if (!type || !delete_in(u, id)) continue;
                // Deletion carries no note, so the journal text ends with the handler.
                journal.record(u, JOURNAL_DELETED, journal_text(id, *type, handler, {}));
                ++changed;
            }
            return changed;
        })
        .value_or(0);
}

namespace {

OpenAlarmCounts count_open(Unit& u) {
    OpenAlarmCounts counts;
    // COALESCE makes a NULL status count as open instead of dropping out of the <> comparison.
    const Rows rows = u.query(
        "SELECT alarm_level, COUNT(*) AS n FROM alarm_records WHERE COALESCE(status, '') <> ? GROUP BY "
        "alarm_level",
        {kResolved});
    for (const Row& row : rows) {
        const std::string level = row.get_text("alarm_level").value_or("");
        const int n = static_cast<int>(row.get_int("n").value_or(0));
        // Levels outside the three named ones still add to total, so total can exceed the sum of
        // the three counts.
        if (level == "紧急")
            counts.urgent += n;
        else if (level == kSevere)
            counts.serious += n;
        else if (level == "一般")
            counts.general += n;
        counts.total += n;
    }
    return counts;
}

}  // namespace

std::optional<AlarmFigures> AlarmEngine::page_figures() const {
    return db_->read_unit([&](Unit& u) {
        AlarmFigures f;
        f.alarms = list_in(u, false);
        // Devices are read in the same snapshot so alarm device ids can be named on the page.
        f.devices = u.query("SELECT id, name, cabinet_id FROM devices ORDER BY id");
        // Oldest first, so that the latest action on an alarm is the one kept.
        const Rows journal = u.query(
            "SELECT operation_type, operation_content, created_at FROM operation_logs "
            "WHERE operation_type IN (?, ?) ORDER BY id",
            {JOURNAL_IN_HAND, JOURNAL_RESOLVED});
        // Rows come in id order, so a later action on the same alarm overwrites an earlier one in
        // the map. Lines about alarms since deleted still enter the map.
        for (const Row& row : journal) {
            const auto line = parse_journal_text(row.get_text("operation_content").value_or(""));
            if (!line) continue;
            const std::string type = row.get_text("operation_type").value_or("");
            // The action comes from the journal's operation type, not from the alarm's current
            // status.
            f.handling[line->alarm_id] = {line->handler, row.get_text("created_at").value_or(""),
                                          type == JOURNAL_RESOLVED ? kResolved : kInHand, line->note};
        }
        f.open = count_open(u);
        return f;
    });
}

// A store that cannot answer gives all zeros.
OpenAlarmCounts AlarmEngine::open_counts() const {
    return db_->read_unit([](Unit& u) { return count_open(u); }).value_or(OpenAlarmCounts{});
}

}  // namespace ergovant
