/*
 * Writes and reads operation_logs rows through the shared DatabaseManager. The plain record opens
 * its own write unit and returns false when there is no database or the unit gives no result,
 * while the Unit overload only adds the insert to the caller's unit. entries builds its WHERE
 * clause one optional filter at a time with bound parameters, and operation_types lists the
 * distinct types.
 */
#include "core/operation_journal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/row.h"
#include "store/unit.h"

namespace ergovant {

namespace {

constexpr const char* kInsert =
    "INSERT INTO operation_logs (operation_type, operation_content, operator, created_at) VALUES (?, ?, ?, "
    "?)";

}  // namespace

OperationJournal::OperationJournal(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock,
                                   std::optional<std::string> operator_name)
    : db_(std::move(db)),
      clock_(required_clock(std::move(clock))),
      operator_(operator_name ? *operator_name : login_name()) {}

std::string OperationJournal::login_name() {
    // The account the process runs as; the environment only when the password database has no entry
    // (a container user), since $USER is whatever the caller set.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    for (const char* var : {"USER", "LOGNAME"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "未知用户";
}

bool OperationJournal::record(const std::string& operation_type, const std::string& content) {
    if (!db_) return false;
    // An empty result from write_unit is reported as false.
    return db_->write_unit([&](Unit& u) { record(u, operation_type, content); }).value_or(false);
}

void OperationJournal::record(Unit& u, const std::string& operation_type, const std::string& content) {
    // created_at is the clock's timestamp text, the same text that the from and to bounds in
    // entries are compared against.
    u.execute(kInsert, {operation_type, content, operator_, clock_->now().timestamp_text()});
}

std::vector<JournalEntry> OperationJournal::entries(const JournalFilter& filter) {
    std::vector<JournalEntry> out;
    if (!db_) return out;
    std::string sql =
        "SELECT id, created_at, operator, operation_type, operation_content FROM operation_logs WHERE 1";
    Params params;
    if (filter.from) {
        sql += " AND created_at >= ?";
        params.emplace_back(*filter.from);
    }
    // from is inclusive and to exclusive, so consecutive ranges never share a row.
    if (filter.to) {
        sql += " AND created_at < ?";
        params.emplace_back(*filter.to);
    }
    if (filter.operation_type) {
        sql += " AND operation_type = ?";
        params.emplace_back(*filter.operation_type);
    }
    if (filter.text && !filter.text->empty()) {
        // instr, not LIKE: the typed text is matched as it stands, % and _ included.
        sql +=
            " AND (instr(operator, ?) > 0 OR instr(operation_type, ?) > 0 OR instr(operation_content, ?) > "
            "0)";
        // The text is bound three times, once for each column searched.
        for (int i = 0; i < 3; ++i) params.emplace_back(*filter.text);
    }
    // id breaks ties between rows written in the same second, the later insert first.
    sql += " ORDER BY created_at DESC, id DESC LIMIT ?";
    params.emplace_back(static_cast<std::int64_t>(filter.limit));
    const auto rows = db_->read_unit([&](Unit& u) { return u.query(sql, params); });
    // A failed read returns an empty list, the same as when no rows match.
    if (!rows) return out;
    for (const Row& row : *rows)
        out.push_back({value_as_int(row[0]).value_or(0), value_as_text(row[1]).value_or(""),
                       value_as_text(row[2]).value_or(""), value_as_text(row[3]).value_or(""),
                       value_as_text(row[4]).value_or("")});
    return out;
}

std::vector<std::string> OperationJournal::operation_types() {
    std::vector<std::string> out;
    if (!db_) return out;
    const auto rows = db_->read_unit([](Unit& u) {
        return u.query(
            "SELECT DISTINCT operation_type FROM operation_logs WHERE operation_type IS NOT NULL "
            "ORDER BY operation_type");
    });
    if (rows)
        for (const Row& row : *rows) out.push_back(value_as_text(row[0]).value_or(""));
    return out;
}

}  // namespace ergovant
