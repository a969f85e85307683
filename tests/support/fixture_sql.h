#pragma once
// Plain statements for setting up and checking fixtures of tests and benchmarks. Each runs as a unit
// of its own: the program itself always writes through units, a fixture only needs one statement.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/db_manager.h"

namespace ergovant {

// Plain statements for setting up and checking fixtures, each a unit of its own: -1, no rows or no
// row when it failed (the manager keeps why).
inline std::int64_t sql_execute(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.write_unit([&](Unit& u) { return u.execute(sql, params); }).value_or(std::int64_t{-1});
}
inline std::int64_t sql_executemany(DatabaseManager& db, std::string_view sql,
                                    const std::vector<Params>& rows) {
    return db.write_unit([&](Unit& u) { return u.executemany(sql, rows); }).value_or(std::int64_t{-1});
}
inline Rows sql_query(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.read_unit([&](Unit& u) { return u.query(sql, params); }).value_or(Rows{});
}
inline std::optional<Row> sql_query_one(DatabaseManager& db, std::string_view sql,
                                        const Params& params = {}) {
    return db.read_unit([&](Unit& u) { return u.query_one(sql, params); }).value_or(std::nullopt);
}
inline bool sql_execute_ddl(DatabaseManager& db, std::string_view sql) {
    return db.write_unit([&](Unit& u) { u.ddl(sql); }).has_value();
}

}  // namespace ergovant
