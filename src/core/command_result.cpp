/*
 * Builds the three outcomes a command can report (done with an id, refused fields, store failure)
 * and reads them back for display.
 */
#include "core/command_result.h"

#include "store/db_manager.h"

namespace ergovant {

CommandResult CommandResult::ok(std::int64_t id) {
    CommandResult r;
    r.done = true;
    r.id = id;
    return r;
}

CommandResult CommandResult::refuse(std::string field, std::string reason) {
    return refuse(std::vector<FieldRefusal>{{std::move(field), std::move(reason)}});
}

CommandResult CommandResult::refuse(std::vector<FieldRefusal> refused) {
    CommandResult r;
    r.refused = std::move(refused);
    return r;
}

CommandResult CommandResult::failed(const DatabaseManager& db, std::string fallback) {
    CommandResult r;
    const auto failure = db.last_failure();
    // A failure with code 0 counts as no usable failure, so the caller's fallback text is used.
    // The same happens when the manager has no last failure.
    r.failure =
        failure && failure->code() != 0 ? describe_failure(*failure, db.get_db_path()) : std::move(fallback);
    return r;
}

std::optional<std::string> CommandResult::reason_for(std::string_view field) const {
    for (const auto& r : refused)
        if (r.field == field) return r.reason;
    return std::nullopt;
}

// A failure takes precedence over refusals. Refusals are joined one per line, so reasons "a" and
// "b" give "a\nb". With neither set, the result is empty.
std::string CommandResult::message() const {
    if (!failure.empty()) return failure;
    std::string text;
    for (const auto& r : refused) {
        if (!text.empty()) text += "\n";
        text += r.reason;
    }
    return text;
}

}  // namespace ergovant
