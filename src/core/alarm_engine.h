#pragma once
// Alarm detection over the stored readings, and the lifecycle of alarm_records.
//
// The engine keeps nothing but the database manager and the clock, so any thread may call it; the
// manager serialises the statements. It catches nothing and logs nothing: a store that cannot
// answer reads as empty lists, false, -1, and a patrol that raises nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "core/command_result.h"
#include "store/db_manager.h"

namespace ergovant {

class EnergyCollector;
class OperationJournal;

// One alarm_records row. Text columns stored as NULL read as empty text.
struct AlarmRecord {
    std::int64_t id = 0;
    std::string alarm_type;
    std::string alarm_level;
    std::optional<std::int64_t> device_id;  // no value: an alarm about the whole data centre
    std::string alarm_content;
    std::string status;
    std::string created_at;
    std::optional<std::string> resolved_at;
};

// An alarm as the patrol raised it.
struct NewAlarm {
    std::string alarm_type;
    std::string alarm_level;
    std::optional<std::int64_t> device_id;
    std::string alarm_content;

    bool operator==(const NewAlarm&) const = default;
};

// The latest hand an operator put to an alarm, as the operation journal keeps it: who, when, which
// action ("处理中" or "已处理") and the note given with it.
struct AlarmHandling {
    std::string handler;
    std::string handled_at;
    std::string action;
    std::string note;
};

// The open alarms ("未处理" and "处理中") by level.
struct OpenAlarmCounts {
    int urgent = 0;   // 紧急
    int serious = 0;  // 严重
    int general = 0;  // 一般
    int total = 0;    // every open alarm, also of a level outside the three
};

// Everything the alarm page shows, read in one snapshot.
struct AlarmFigures {
    std::vector<AlarmRecord> alarms;                 // newest first, as get_all_alarms
    Rows devices;                                    // id, name and cabinet_id of every registered device
    std::map<std::int64_t, AlarmHandling> handling;  // alarm id -> its latest handling
    OpenAlarmCounts open;
};

class AlarmEngine {
public:
    // Journal operation types of the alarm workflow.
    static constexpr const char* JOURNAL_IN_HAND = "告警处理中";
    static constexpr const char* JOURNAL_RESOLVED = "告警已处理";
    static constexpr const char* JOURNAL_DELETED = "告警删除";
    static constexpr const char* JOURNAL_PATROL = "告警巡检";

    // Readings older than this many seconds make a device count as offline.
    static constexpr double OFFLINE_LIMIT_SECONDS = 120.0;

    explicit AlarmEngine(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock);

    // All alarms, newest created_at first, ties by the larger id.
    std::vector<AlarmRecord> get_all_alarms() const;
    // The same, for the alarms in state "未处理" only.
    std::vector<AlarmRecord> get_unresolved_alarms() const;
    // Marks the alarm "已处理" with the current time; false for a missing or non-positive id, or
    // when no alarm has that id.
    bool resolve_alarm(std::optional<std::int64_t> alarm_id);
    // False for a missing or non-positive id, or when no row was deleted.
    bool delete_alarm(std::optional<std::int64_t> alarm_id);

    // Each check returns whether it fired; a check that fires saves its alarm (and returns true
    // even if the row could not be stored). Equal values never fire.
    bool check_energy_spike(std::int64_t device_id, double current_power,
                            std::optional<double> previous_hour_avg_power);
    bool check_pue_alarm(std::optional<double> current_pue);
    // (alarm needed, level word); saves nothing. The rate in percent (85.6, not 0.856).
    std::pair<bool, std::string> check_load_rate(std::optional<double> current_load_rate_percent) const;
    bool check_device_offline(std::int64_t device_id, std::optional<double> last_collect_interval_seconds,
                              std::optional<std::string> device_status);

    // The one way an alarm is stored, by the checks, the patrol and the collector alike: inserts it
    // (state "未处理", created now) in the caller's write unit and gives its id.
    std::int64_t insert_alarm(Unit& u, const NewAlarm& alarm);
    // The new alarm's id, or -1 when it was not stored.
    std::int64_t save_alarm(const std::string& alarm_type, const std::string& alarm_level,
                            std::optional<std::int64_t> device_id, const std::string& alarm_content);

    // Applies every check to the stored readings; the alarms raised, in the order raised, stored
    // together in one unit (none when that failed). The collector plays no part: every figure comes
    // from the store.
    std::vector<NewAlarm> run_all_checks(const EnergyCollector* collector_reference = nullptr);
    // The operator's patrol: run_all_checks with its journal row ("告警巡检") in the same unit.
    struct PatrolOutcome {
        CommandResult result;
        std::vector<NewAlarm> raised;  // empty when the result is a failure
    };
    PatrolOutcome patrol(OperationJournal& journal);

    // ---- the operator's workflow. The checks never take an alarm in hand; a person does, and each
    // action goes into the operation journal with the handler and the note, in the same write unit
    // as the change (so the journal is where the handler of an alarm lives). Each returns how many
    // of the ids were changed; ids that name no alarm are skipped and journal nothing.

    // State "处理中".
    int take_in_hand(const std::vector<std::int64_t>& ids, const std::string& handler,
                     const std::string& note, OperationJournal& journal);
    // State "已处理" through resolve_alarm.
    int resolve_alarms(const std::vector<std::int64_t>& ids, const std::string& handler,
                       const std::string& note, OperationJournal& journal);
    // Removes them through delete_alarm.
    int delete_alarms(const std::vector<std::int64_t>& ids, const std::string& handler,
                      OperationJournal& journal);

    // The journal text of one action on one alarm, and its reading back (no value for a text that
    // was not written by journal_text).
    static std::string journal_text(std::int64_t alarm_id, const std::string& alarm_type,
                                    const std::string& handler, const std::string& note);
    struct JournalLine {
        std::int64_t alarm_id = 0;
        std::string handler;
        std::string note;
    };
    static std::optional<JournalLine> parse_journal_text(const std::string& text);

    // The alarm page's figures in one read unit; none when the database cannot answer.
    std::optional<AlarmFigures> page_figures() const;
    // The open alarms by level (the status bar's count); zeros when the database cannot answer.
    OpenAlarmCounts open_counts() const;

private:
    // The checks' alarms, made and not stored.
    std::optional<NewAlarm> spike_alarm(std::int64_t device_id, double current_power,
                                        std::optional<double> previous_hour_avg_power) const;
    std::optional<NewAlarm> pue_alarm(std::optional<double> current_pue) const;
    std::optional<NewAlarm> offline_alarm(std::int64_t device_id, std::optional<double> interval_seconds,
                                          const std::optional<std::string>& device_status) const;
    std::vector<AlarmRecord> list_alarms(bool unresolved_only) const;
    // Stores the alarm, if any: whether there was one.
    bool saved(const std::optional<NewAlarm>& alarm);
    // Every check over one snapshot of the stored readings; nothing stored.
    std::vector<NewAlarm> detect_all() const;

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
