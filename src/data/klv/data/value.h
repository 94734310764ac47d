#pragma once
// The values a record holds: null, text (UTF-8) or a date-time.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace klv::data {

// A calendar date and time of day to the second, without time zone.
// The default value is the date-time zero of the desktop side's scale: 30 December 1899, midnight.
struct DateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // "YYYY-MM-DDTHH:MM:SS"; a date alone ("YYYY-MM-DD") is taken as midnight. Invalid dates give nullopt.
    [[nodiscard]] static std::optional<DateTime> parse(std::string_view iso);
    [[nodiscard]] std::string toIso() const;
    [[nodiscard]] bool isZero() const { return *this == DateTime{}; }

    auto operator<=>(const DateTime&) const = default;
};

[[nodiscard]] bool isValidDate(int year, int month, int day);

enum class FieldType { String, DateTime };

[[nodiscard]] std::string_view fieldTypeName(FieldType type);
[[nodiscard]] std::optional<FieldType> fieldTypeFromName(std::string_view name);

class Value {
public:
    Value() = default;
    explicit Value(std::string text) : v_(std::move(text)) {}
    // Made in place: a short text is copied once, not once into a string and again as it moves in.
    explicit Value(std::string_view text) : v_(std::in_place_type<std::string>, text) {}
    explicit Value(const char* text) : v_(std::in_place_type<std::string>, text) {}
    explicit Value(DateTime dt) : v_(dt) {}

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    [[nodiscard]] bool isText() const { return std::holds_alternative<std::string>(v_); }
    [[nodiscard]] bool isDateTime() const { return std::holds_alternative<DateTime>(v_); }

    // Precondition: isText() / isDateTime().
    [[nodiscard]] const std::string& text() const { return std::get<std::string>(v_); }
    [[nodiscard]] const DateTime& dateTime() const { return std::get<DateTime>(v_); }

    // The value as display text: empty for null, the ISO form for a date-time.
    [[nodiscard]] std::string asText() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::string, DateTime> v_;
};

}  // namespace klv::data
