/*
 * Converts date-times to ISO text and back, field types to their names and back, and a value to
 * display text. Parsing goes by fixed positions: the digits are read first, then the calendar and
 * time ranges are checked, so an impossible date gives nullopt and is never adjusted to fit.
 */
#include "klv/data/value.h"

#include <cstdio>

namespace klv::data {
namespace {

// At most four digits, each checked: the number is summed as it is read.
bool readInt(std::string_view s, std::size_t pos, std::size_t len, int& out)
{
    if (pos + len > s.size())
        return false;
    int n = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        n = n * 10 + (s[i] - '0');
    }
    // Set only once the whole run proved to be digits: a failed read leaves out as it was.
    out = n;
    return true;
}

}  // namespace

bool isValidDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Century years need the 400 rule: February 2000 has 29 days, February 1900 has 28.
    const int last = month == 2 && leap ? 29 : days[month - 1];
    return day <= last;
}

std::optional<DateTime> DateTime::parse(std::string_view iso)
{
    DateTime dt;
    // Checked before the fixed indexes below are used; a fraction or a zone after the seconds
    // makes the text too long and is refused.
    if (iso.size() != 10 && iso.size() != 19)
        return std::nullopt;
    if (!readInt(iso, 0, 4, dt.year) || iso[4] != '-' || !readInt(iso, 5, 2, dt.month) || iso[7] != '-' ||
        !readInt(iso, 8, 2, dt.day))
        return std::nullopt;
    dt.hour = dt.minute = dt.second = 0;
    if (iso.size() == 19) {
        if ((iso[10] != 'T' && iso[10] != ' ') || !readInt(iso, 11, 2, dt.hour) || iso[13] != ':' ||
            !readInt(iso, 14, 2, dt.minute) || iso[16] != ':' || !readInt(iso, 17, 2, dt.second))
            return std::nullopt;
    }
    if (!isValidDate(dt.year, dt.month, dt.day) || dt.hour > 23 || dt.minute > 59 || dt.second > 59)
        return std::nullopt;
    return dt;
}

std::string DateTime::toIso() const
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::string_view fieldTypeName(FieldType type)
{
    return type == FieldType::DateTime ? "datetime" : "string";
}

std::optional<FieldType> fieldTypeFromName(std::string_view name)
{
    if (name == "string")
        return FieldType::String;
    if (name == "datetime")
        return FieldType::DateTime;
    return std::nullopt;
}

std::string Value::asText() const
{
    if (isText())
        return text();
    if (isDateTime())
        return dateTime().toIso();
    return {};
}

}  // namespace klv::data
