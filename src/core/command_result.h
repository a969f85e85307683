#pragma once
// What a user action's core command answers: done (with the new row's id where it made one), the
// fields it refused with their reasons (nothing written), or why the database could not take it
// (nothing written). A page maps it onto its fields and message boxes; the command line prints it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ergovant {

class DatabaseManager;

struct FieldRefusal {
    std::string field;   // the input's name, as the command's input struct calls it
    std::string reason;  // in Chinese, for the user
};

struct CommandResult {
    bool done = false;
    std::int64_t id = 0;
    std::vector<FieldRefusal> refused;
    std::string failure;  // one Chinese line naming the cause and the file, when the store failed

    static CommandResult ok(std::int64_t id = 0);
    static CommandResult refuse(std::string field, std::string reason);
    static CommandResult refuse(std::vector<FieldRefusal> refused);
    // The newest failure of db described for the user (describe_failure), or fallback.
    static CommandResult failed(const DatabaseManager& db, std::string fallback = "数据库写入失败");

    explicit operator bool() const { return done; }
    // The reason given for one field, if it was refused.
    std::optional<std::string> reason_for(std::string_view field) const;
    // Everything that went wrong in one text: the refusals line by line, or the failure.
    std::string message() const;
};

}  // namespace ergovant
