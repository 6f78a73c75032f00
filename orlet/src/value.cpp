/*
 * Gives dynamic values and their keys a text form, equality and a hash, and holds the parsing of
 * big integers and the entry list behind maps. Printing and hashing both visit the variant inside
 * a value, pick a branch by its type and call themselves again for nested lists and maps. Equality
 * compares the same variant, so the hash has to follow it: whatever compares equal must hash
 * alike. Dates are turned into calendar text by local integer arithmetic, with the C library asked
 * just for the offset of local time.
 */
#include "orlet/value.h"

#include "orlet/error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

namespace orlet {

namespace {

// A fixed ASCII set, independent of the locale. Comparing plain chars also avoids the trouble
// std::isspace has with negative ones.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The seed is shifted and added before the xor, so the order of calls matters: hashing 1 then 2
// normally differs from 2 then 1.
std::size_t mix(std::size_t seed, std::size_t h)
{
    return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::string doubleText(double d)
{
    // These must be caught before the suffix step below: to_chars would write "nan" or "inf",
    // which hold neither a dot nor an "e" and would gain ".0".
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // That is at most 24 characters, so the buffer cannot run out.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    // Keeps a whole real apart from an integer: 3.0 comes out of to_chars as "3" and becomes
    // "3.0", while "1e+20" stays as it is.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468, which is era 4, day 135080 of it, year 369 of the era, day 306 of that year,
    // and ends as 1970-01-01.
    z += 719468;
    // An era is 400 years or 146097 days. Division truncates towards zero, so negative days are
    // lowered first: -1 gives era -1 and day 146096, never a negative day.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on day 146096 alone,
    // where the quotient would otherwise reach 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; five of them in a row from there take 153 days, which gives
    // the month without a table.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    y += (m <= 2);
}

// Rounds down where C++ rounds towards zero: -1 by 86400 gives -1, not 0, so the remainder left to
// the caller is not negative. The divisor must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The offset in force at that very moment, daylight saving included, found by breaking the time
// down both ways and subtracting. If the system cannot convert the time, the offset is 0.
std::int64_t localOffsetSeconds(std::int64_t epochSeconds)
{
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0)
        return 0;
#else
    if (localtime_r(&t, &local) == nullptr)
        return 0;
#endif
    std::tm utc{};
#ifdef _WIN32
    if (gmtime_s(&utc, &t) != 0)
        return 0;
#else
    if (gmtime_r(&t, &utc) == nullptr)
        return 0;
#endif
    // The two broken-down times lie at most a day apart.
    std::int64_t dayDiff;
    // Days of the year can be subtracted within one year only; across New Year the sign of the
    // year difference decides.
    if (local.tm_year == utc.tm_year)
        dayDiff = local.tm_yday - utc.tm_yday;
    else
        dayDiff = local.tm_year > utc.tm_year ? 1 : -1;
    // For 01:00 UTC on 1 January and 20:00 local on 31 December this is -86400 + 19 * 3600 =
    // -18000, five hours behind.
    const std::int64_t diff = dayDiff * 86400 + (local.tm_hour - utc.tm_hour) * 3600 +
                              (local.tm_min - utc.tm_min) * 60 + (local.tm_sec - utc.tm_sec);
    return diff;
}

std::string dateTimeText(std::int64_t micros, bool utc)
{
    // Rounding down keeps the fraction within 0..999999 before 1970 too: -1 gives second -1 and
    // fraction 999999, printed in UTC as 1969-12-31 23:59:59.999999Z.
    std::int64_t seconds = floorDiv(micros, 1'000'000);
    const std::int64_t fraction = micros - seconds * 1'000'000;
    if (!utc)
        seconds += localOffsetSeconds(seconds);
    const std::int64_t days = floorDiv(seconds, 86400);
    const std::int64_t secOfDay = seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[80];
    const long long ms = fraction / 1000, us = fraction % 1000;
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld", static_cast<long long>(y), m,
                          d, static_cast<long long>(secOfDay / 3600), static_cast<long long>(secOfDay / 60 % 60),
                          static_cast<long long>(secOfDay % 60), ms);
    std::string s(buf, static_cast<std::size_t>(n));
    // Three more digits follow when the microseconds are not a whole number of milliseconds: a
    // fraction of 1500 prints as .001500, one of 1000 as .001.
    if (us != 0) {
        std::snprintf(buf, sizeof buf, "%03lld", us);
        s += buf;
    }
    if (utc)
        s += 'Z';
    return s;
}

} // namespace

// The kind of key is lost here: integer 1 and string "1" give the same text.
std::string toString(const Key &key)
{
    if (const auto *i = std::get_if<std::int64_t>(&key))
        return std::to_string(*i);
    return std::get<std::string>(key);
}

// std::to_string already yields the form that parse() reduces to: no plus sign, no leading zeros,
// and "0" for zero.
BigInt::BigInt(std::int64_t value) : text_(std::to_string(value)) {}

// Reduces the text to one spelling per number, since the hash works on the text: " -007 " becomes
// "-7", and "-0" and "+0" become "0". Blank text, a lone sign, a second sign or any other
// character throws FormatError.
BigInt BigInt::parse(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    std::string_view s = text.substr(b, e - b);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        throw FormatError("Invalid big integer: \"" + std::string(text) + "\".");
    for (char c : s)
        if (c < '0' || c > '9')
            throw FormatError("Invalid big integer: \"" + std::string(text) + "\".");
    // Stops at the last digit, so "000" still leaves "0".
    while (s.size() > 1 && s[0] == '0')
        s.remove_prefix(1);
    BigInt r;
    r.text_.clear();
    if (negative && s != "0")
        r.text_ = "-";
    r.text_ += s;
    return r;
}

// A linear search by Value equality, so integer 1 does not find real 1.0, and a NaN key is not
// found at all. The pointer leads to the stored entry, not to a copy.
const Value *Map::find(const Value &key) const
{
    for (const auto &e : entries_)
        if (e.key == key)
            return &e.value;
    return nullptr;
}

void Map::set(Value key, Value value)
{
    for (auto &e : entries_)
        if (e.key == key) {
            // A replaced value keeps the place of its entry, so the order stays that of first
            // insertion.
            e.value = std::move(value);
            return;
        }
    entries_.push_back(MapEntry{std::move(key), std::move(value)});
}

// Skips the search that set() makes, so the caller must know the key is new. Given a duplicate,
// both entries stay and find() returns the earlier one.
void Map::append(Value key, Value value)
{
    entries_.push_back(MapEntry{std::move(key), std::move(value)});
}

// Entries are compared in sequence, so the same pairs in another order make an unequal map.
bool operator==(const Map &a, const Map &b)
{
    return a.entries_ == b.entries_;
}

// Values of different kinds are unequal even when the numbers match, as with integer 1 and real
// 1.0.
bool operator==(const Value &a, const Value &b)
{
    return a.storage_ == b.storage_;
}

std::string_view kindName(ValueKind kind)
{
    // With no default label a compiler can warn about a kind that has no name here.
    switch (kind) {
    case ValueKind::None: return "None";
    case ValueKind::Integer: return "Integer";
    case ValueKind::Real: return "Real";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Text: return "Text";
    case ValueKind::Bytes: return "Bytes";
    case ValueKind::IntList: return "IntList";
    case ValueKind::RealList: return "RealList";
    case ValueKind::BoolList: return "BoolList";
    case ValueKind::TextList: return "TextList";
    case ValueKind::List: return "List";
    case ValueKind::Map: return "Map";
    case ValueKind::OrletList: return "OrletList";
    case ValueKind::DateTime: return "DateTime";
    case ValueKind::DateTimeWithoutTZ: return "DateTimeWithoutTZ";
    case ValueKind::BigInt: return "BigInt";
    }
    return "unknown";
}

namespace {

template <class Seq, class F> std::string joinList(const Seq &seq, F &&f)
{
    std::string s = "[";
    bool first = true;
    for (const auto &e : seq) {
        if (!first)
            s += ", ";
        first = false;
        s += f(e);
    }
    s += "]";
    return s;
}

} // namespace

// Meant for reading, not for parsing back: text is neither quoted nor escaped, so a list holding
// "a, b" looks like one holding "a" and "b". The closing else serves BigInt, and a new type
// without a branch lands there.
std::string toString(const Value &value)
{
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "null";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return doubleText(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, Bytes>)
                return joinList(v, [](std::uint8_t b) { return std::to_string(b); });
            else if constexpr (std::is_same_v<T, IntList>)
                return joinList(v, [](std::int64_t i) { return std::to_string(i); });
            else if constexpr (std::is_same_v<T, RealList>)
                return joinList(v, [](double d) { return doubleText(d); });
            else if constexpr (std::is_same_v<T, BoolList>)
                return joinList(v, [](bool b) { return std::string(b ? "true" : "false"); });
            else if constexpr (std::is_same_v<T, TextList>)
                return joinList(v, [](const std::string &t) { return t; });
            else if constexpr (std::is_same_v<T, List>)
                return joinList(v, [](const Value &e) { return toString(e); });
            else if constexpr (std::is_same_v<T, Map>) {
                std::string s = "{";
                bool first = true;
                for (const auto &e : v) {
                    if (!first)
                        s += ", ";
                    first = false;
                    s += toString(e.key) + ": " + toString(e.value);
                }
                return s + "}";
            } else if constexpr (std::is_same_v<T, OrletList>)
                return "OrletList(" + v.boxName() + ", " +
                       joinList(v.keys(), [](const Key &k) { return toString(k); }) + ")";
            else if constexpr (std::is_same_v<T, DateTime>)
                return dateTimeText(v.microsecondsSinceEpoch, v.isUtc);
            else if constexpr (std::is_same_v<T, DateTimeWithoutTZ>)
                return dateTimeText(v.microsecondsSinceEpoch, false);
            else
                return v.text();
        },
        value.storage());
}

// Different seeds keep an integer key and a string key apart even if their standard hashes agree.
std::size_t hashKey(const Key &key)
{
    if (const auto *i = std::get_if<std::int64_t>(&key))
        return mix(1, std::hash<std::int64_t>{}(*i));
    return mix(2, std::hash<std::string>{}(std::get<std::string>(key)));
}

namespace {

std::size_t hashDouble(double d)
{
    if (d == 0)
        d = 0; // 0.0 and -0.0 are equal, so they hash alike
    return std::hash<double>{}(d);
}

} // namespace

std::size_t hashValue(const Value &value)
{
    // The kind goes in first, so empty lists of different kinds differ. Equality never crosses
    // kinds, so this splits no equal values.
    const std::size_t seed = value.storage().index() + 1;
    return std::visit(
        [seed](const auto &v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            std::size_t h = seed;
            if constexpr (std::is_same_v<T, std::monostate>)
                return h;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>)
                return mix(h, std::hash<T>{}(v));
            else if constexpr (std::is_same_v<T, double>)
                return mix(h, hashDouble(v));
            else if constexpr (std::is_same_v<T, std::string>)
                return mix(h, std::hash<std::string>{}(v));
            else if constexpr (std::is_same_v<T, Bytes>)
                return mix(h, std::hash<std::string_view>{}(
                                  std::string_view(reinterpret_cast<const char *>(v.data()), v.size())));
            else if constexpr (std::is_same_v<T, IntList>) {
                for (auto e : v)
                    h = mix(h, std::hash<std::int64_t>{}(e));
                return h;
            } else if constexpr (std::is_same_v<T, RealList>) {
                for (auto e : v)
                    h = mix(h, hashDouble(e));
                return h;
            } else if constexpr (std::is_same_v<T, BoolList>) {
                return mix(h, std::hash<std::vector<bool>>{}(v));
            } else if constexpr (std::is_same_v<T, TextList>) {
                for (const auto &e : v)
                    h = mix(h, std::hash<std::string>{}(e));
                return h;
            } else if constexpr (std::is_same_v<T, List>) {
                for (const auto &e : v)
                    h = mix(h, hashValue(e));
                return h;
            } else if constexpr (std::is_same_v<T, Map>) {
                // Mixing in entry order fits the equality of maps, which depends on order as well.
                for (const auto &e : v)
                    h = mix(mix(h, hashValue(e.key)), hashValue(e.value));
                return h;
            } else if constexpr (std::is_same_v<T, OrletList>) {
                // Built from the box name and the keys; the values behind the keys are not looked
                // at.
                h = mix(h, std::hash<std::string>{}(v.boxName()));
                for (const auto &k : v.keys())
                    h = mix(h, hashKey(k));
                return h;
            } else if constexpr (std::is_same_v<T, DateTime>)
                return mix(mix(h, std::hash<std::int64_t>{}(v.microsecondsSinceEpoch)), v.isUtc);
            else if constexpr (std::is_same_v<T, DateTimeWithoutTZ>)
                return mix(h, std::hash<std::int64_t>{}(v.microsecondsSinceEpoch));
            else
                return mix(h, std::hash<std::string>{}(v.text()));
        },
        value.storage());
}

} // namespace orlet
