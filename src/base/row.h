#pragma once
// Values as SQLite stores them, and the rows the database manager returns.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ergovant {

// NULL, INTEGER, REAL or TEXT. (BLOBs are read as text; no table of the program holds one.)
// Constructible from the plain C++ values callers have at hand, so that parameter lists read
// naturally: db.query(sql, {device_id, "2026-01-01 00:00:00"}).
struct Value : std::variant<std::monostate, std::int64_t, double, std::string> {
    using Base = std::variant<std::monostate, std::int64_t, double, std::string>;
    Value() = default;
    Value(std::monostate) {}
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(int v) : Base(std::int64_t{v}) {}
    Value(long v) : Base(std::int64_t{v}) {}
    Value(long long v) : Base(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : Base(std::int64_t{v}) {}
    Value(unsigned long v) : Base(static_cast<std::int64_t>(v)) {}
    Value(double v) : Base(v) {}
    Value(const char* v) : Base(std::string(v)) {}
    Value(std::string v) : Base(std::move(v)) {}
    Value(std::string_view v) : Base(std::string(v)) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }
    const Base& base() const { return *this; }
    bool operator==(const Value& other) const { return base() == other.base(); }
};
using Params = std::vector<Value>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Loose readers with the fallbacks callers need for columns of the wrong type or NULL.
// A number reads as itself; a text reads as a number only when the whole text (blanks around it
// allowed) is one; anything else gives no value.
std::optional<double> value_as_double(const Value& v);
std::optional<std::int64_t> value_as_int(const Value& v);
// A text reads as itself; a number in its shortest form (Python str()); NULL gives no value.
std::optional<std::string> value_as_text(const Value& v);
// The shortest text that reads back as d, always with a point or an exponent: 25.0, 0.7, 1e-05.
std::string python_float_repr(double d);
// Python repr of a value: None, 12, 1.5, 'text'.
std::string value_repr(const Value& v);
// Python repr of a parameter sequence as a tuple: (), (1,), (1, 'a').
std::string params_repr(const Params& params);

// One result row: reads by column name, by position, and as an ordered mapping.
class Row {
public:
    using Columns = std::shared_ptr<const std::vector<std::string>>;

    Row() : columns_(std::make_shared<const std::vector<std::string>>()) {}
    Row(Columns columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& keys() const { return *columns_; }
    const std::vector<Value>& values() const { return values_; }

    // By position; throws std::out_of_range past the end.
    const Value& operator[](std::size_t index) const { return values_.at(index); }
    const Value& operator[](int index) const { return values_.at(static_cast<std::size_t>(index)); }
    // By column name (the name or alias written in the query); throws std::out_of_range when absent.
    const Value& operator[](std::string_view name) const;
    const Value& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    bool has(std::string_view name) const;

    // Column name -> value, in column order.
    std::vector<std::pair<std::string, Value>> to_map() const;

    std::optional<double> get_double(std::string_view name) const { return value_as_double((*this)[name]); }
    std::optional<std::int64_t> get_int(std::string_view name) const { return value_as_int((*this)[name]); }
    std::optional<std::string> get_text(std::string_view name) const { return value_as_text((*this)[name]); }

private:
    Columns columns_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace ergovant
