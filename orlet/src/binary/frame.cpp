/*
 * Computes a frame's hash and its readable text; an absent length becomes a fixed number in the
 * first and the word null in the second.
 */
#include "binary/frame.h"

#include <functional>
#include <typeinfo>

namespace orlet {

std::size_t Frame::hash() const
{
    const std::size_t lengthHash = length ? std::hash<std::uint32_t>{}(*length) : 0x51ed27u;
    // The offset stays out because operator== ignores it, and equal frames must hash alike.
    return typeid(Frame).hash_code() ^ hashKey(key) ^ hashValue(value) ^ lengthHash ^ std::hash<bool>{}(deleted);
}

std::string Frame::toString() const
{
    const std::string lengthText = length ? std::to_string(*length) : "null";
    if (deleted)
        return "Frame.deleted(key: " + orlet::toString(key) + ", length: " + lengthText + ")";
    return "Frame(key: " + orlet::toString(key) + ", value: " + orlet::toString(value) + ", length: " + lengthText +
           ", offset: " + std::to_string(offset) + ")";
}

} // namespace orlet
