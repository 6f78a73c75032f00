#pragma once

// The values a box can hold. One tagged type (`Value`) covers every kind the
// frame format knows; the recursive kinds (list of values, map) hold their
// elements in vectors, so a Value moves in a few word copies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orlet {

// A frame key: an unsigned 32-bit integer or a text of at most 255 UTF-8
// bytes. Held wider in memory so that an out-of-range integer can be refused
// by the encoder with a clear message instead of being cut silently.
using Key = std::variant<std::int64_t, std::string>;

std::string toString(const Key &key);

class Value;
struct MapEntry;

using Bytes = std::vector<std::uint8_t>;      // type id 5
using IntList = std::vector<std::int64_t>;    // type id 6
using RealList = std::vector<double>;         // type id 7
using BoolList = std::vector<bool>;           // type id 8
using TextList = std::vector<std::string>;    // type id 9
using List = std::vector<Value>;              // type id 10

// An instant with a UTC flag (type id 18). Microsecond resolution in memory;
// the file keeps whole milliseconds.
struct DateTime {
    std::int64_t microsecondsSinceEpoch = 0;
    bool isUtc = false;

    friend bool operator==(const DateTime &, const DateTime &) = default;
};

// A date-time that was stored without a UTC flag (type id 16): always local
// time. Kept apart from DateTime so it is written back with the same id.
struct DateTimeWithoutTZ {
    std::int64_t microsecondsSinceEpoch = 0;

    friend bool operator==(const DateTimeWithoutTZ &, const DateTimeWithoutTZ &) = default;
};

// An integer of any size (type id 17), held as its canonical decimal text:
// an optional "-", no leading zeros, "0" for zero.
class BigInt {
public:
    BigInt() : text_("0") {}
    explicit BigInt(std::int64_t value);
    // Accepts an optional sign and at least one decimal digit; anything else
    // is a FormatError.
    static BigInt parse(std::string_view text);

    const std::string &text() const { return text_; }

    friend bool operator==(const BigInt &, const BigInt &) = default;

private:
    std::string text_;
};

// A list of objects of another box (type id 12), kept as the box's name and
// the objects' keys. It is resolved against the open boxes only when used
// (see orlet/src/object/orlet_list_impl.h); decoding never looks anything up.
class OrletList {
public:
    OrletList() : data_(std::make_shared<const Data>()) {}
    OrletList(std::string boxName, std::vector<Key> keys)
        : data_(std::make_shared<const Data>(Data{std::move(boxName), std::move(keys), std::nullopt}))
    {
    }

    const std::string &boxName() const { return data_->boxName; }
    const std::vector<Key> &keys() const { return data_->keys; }

    // The keys of the referenced objects once the list was resolved, else
    // nullptr. Copies of a list share it: a list resolves once, and later
    // writes to its box do not change it.
    const std::vector<Key> *resolvedKeys() const { return data_->resolved ? &*data_->resolved : nullptr; }
    void keepResolvedKeys(std::vector<Key> keys) const { data_->resolved = std::move(keys); }

    friend bool operator==(const OrletList &a, const OrletList &b)
    {
        return a.data_ == b.data_ || (a.data_->boxName == b.data_->boxName && a.data_->keys == b.data_->keys);
    }

private:
    // Shared and never changed, so that this rare kind does not widen every Value.
    struct Data {
        std::string boxName;
        std::vector<Key> keys;
        mutable std::optional<std::vector<Key>> resolved;
    };
    std::shared_ptr<const Data> data_;
};

// A map in insertion order (type id 11). Keys are values of any kind: the
// integer 1 and the text "1" are different keys.
class Map {
public:
    Map() = default;
    Map(std::initializer_list<MapEntry> entries);

    // Defined below MapEntry, which needs Value, which needs Map.
    std::size_t size() const;
    bool empty() const;
    const std::vector<MapEntry> &entries() const { return entries_; }
    std::vector<MapEntry> &entries() { return entries_; }
    std::vector<MapEntry>::const_iterator begin() const;
    std::vector<MapEntry>::const_iterator end() const;

    // nullptr when the key is absent.
    const Value *find(const Value &key) const;
    // A key already present keeps its position and takes the new value.
    void set(Value key, Value value);
    // Appends without looking for the key; the caller knows it is new.
    void append(Value key, Value value);
    void reserve(std::size_t n);

    friend bool operator==(const Map &a, const Map &b);

private:
    std::vector<MapEntry> entries_;
};

// The order of the alternatives of Value::Storage.
enum class ValueKind : std::uint8_t {
    None,
    Integer,
    Real,
    Boolean,
    Text,
    Bytes,
    IntList,
    RealList,
    BoolList,
    TextList,
    List,
    Map,
    OrletList,
    DateTime,
    DateTimeWithoutTZ,
    BigInt,
};

// The kind's name as the engine's messages spell it.
std::string_view kindName(ValueKind kind);

class Value {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, bool, std::string, Bytes, IntList,
                                 RealList, BoolList, TextList, List, Map, OrletList, DateTime, DateTimeWithoutTZ,
                                 BigInt>;

    // Defined below MapEntry: building the storage needs every alternative complete.
    Value();
    Value(std::nullptr_t);
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T v);
    Value(double v);
    Value(bool v);
    Value(std::string v);
    Value(std::string_view v);
    Value(const char *v);
    Value(Bytes v);
    Value(IntList v);
    Value(RealList v);
    Value(BoolList v);
    Value(TextList v);
    Value(List v);
    Value(Map v);
    Value(OrletList v);
    Value(DateTime v);
    Value(DateTimeWithoutTZ v);
    Value(BigInt v);

    ValueKind kind() const { return static_cast<ValueKind>(storage_.index()); }
    bool isNone() const { return storage_.index() == 0; }

    template <class T> bool is() const { return std::holds_alternative<T>(storage_); }
    template <class T> const T &as() const { return std::get<T>(storage_); }
    template <class T> T &as() { return std::get<T>(storage_); }
    template <class T> const T *getIf() const { return std::get_if<T>(&storage_); }
    template <class T> T *getIf() { return std::get_if<T>(&storage_); }

    const Storage &storage() const { return storage_; }
    Storage &storage() { return storage_; }

    friend bool operator==(const Value &a, const Value &b);

private:
    Storage storage_;
};

struct MapEntry {
    Value key;
    Value value;

    friend bool operator==(const MapEntry &, const MapEntry &) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int>>
inline Value::Value(T v) : storage_(static_cast<std::int64_t>(v))
{
}
inline Value::Value(double v) : storage_(v) {}
inline Value::Value(bool v) : storage_(v) {}
inline Value::Value(std::string v) : storage_(std::move(v)) {}
inline Value::Value(std::string_view v) : storage_(std::string(v)) {}
inline Value::Value(const char *v) : storage_(std::string(v)) {}
inline Value::Value(Bytes v) : storage_(std::move(v)) {}
inline Value::Value(IntList v) : storage_(std::move(v)) {}
inline Value::Value(RealList v) : storage_(std::move(v)) {}
inline Value::Value(BoolList v) : storage_(std::move(v)) {}
inline Value::Value(TextList v) : storage_(std::move(v)) {}
inline Value::Value(List v) : storage_(std::move(v)) {}
inline Value::Value(Map v) : storage_(std::move(v)) {}
inline Value::Value(OrletList v) : storage_(std::move(v)) {}
inline Value::Value(DateTime v) : storage_(v) {}
inline Value::Value(DateTimeWithoutTZ v) : storage_(v) {}
inline Value::Value(BigInt v) : storage_(std::move(v)) {}

inline std::size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline std::vector<MapEntry>::const_iterator Map::begin() const { return entries_.begin(); }
inline std::vector<MapEntry>::const_iterator Map::end() const { return entries_.end(); }
inline void Map::reserve(std::size_t n) { entries_.reserve(n); }

inline Map::Map(std::initializer_list<MapEntry> entries)
{
    for (const auto &e : entries)
        set(e.key, e.value);
}

// A readable form for messages and test output ("null", "2.0", "[1, 2]",
// "{a: 1}").
std::string toString(const Value &value);

std::size_t hashValue(const Value &value);
std::size_t hashKey(const Key &key);

} // namespace orlet
