#pragma once

#include "orlet/value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orlet {

// One stored entry or deletion of a box, in memory and in the file.
struct Frame {
    Key key;
    Value value;                       // none in a deletion frame
    bool deleted = false;
    std::optional<std::uint32_t> length; // bytes in the file, length field and CRC included
    std::int64_t offset = -1;          // position in the box file, -1 until written
    // The value is not held in memory: the box reads it from its file at
    // offset when asked (see Keystore::setValuesOnDiskFrom).
    bool valueOnDisk = false;

    Frame() = default;
    Frame(Key k, Value v) : key(std::move(k)), value(std::move(v)) {}

    static Frame makeValue(Key key, Value value) { return Frame(std::move(key), std::move(value)); }
    static Frame makeDeletion(Key key)
    {
        Frame f;
        f.key = std::move(key);
        f.deleted = true;
        return f;
    }

    // The offset is not compared: a frame copied to another place is the same frame.
    friend bool operator==(const Frame &a, const Frame &b)
    {
        return a.key == b.key && a.value == b.value && a.length == b.length && a.deleted == b.deleted;
    }

    std::size_t hash() const;
    // "Frame(key: k, value: v, length: L, offset: O)" or "Frame.deleted(key: k, length: L)".
    std::string toString() const;
};

} // namespace orlet
