#pragma once

#include "orlet/value.h"

#include <string>
#include <vector>

namespace orlet {

// What a reference list needs of an open box.
class ReferenceBox {
public:
    virtual ~ReferenceBox() = default;
    // The value stored under the key, or nullptr when the box holds no frame for it.
    virtual const Value *find(const Key &key) const = 0;
};

// What a reference list needs of the engine: its open boxes by lower-cased name.
class ReferenceBoxes {
public:
    virtual ~ReferenceBoxes() = default;
    virtual const ReferenceBox *openBox(const std::string &lowerCasedName) const = 0;
};

// Resolving a reference list (`OrletListImpl`): finds its box, raising
// OrletError "To use this list, you have to open the box \"<name>\" first."
// when it is not open (or no engine is given), and answers the keys of the
// referenced objects still present, in list order. A key whose value is not a
// referenceable object raises TypeError; no value kind of this engine is
// referenceable, so a present key always does, and absent keys are skipped.
// The first successful resolution is kept by the list (and its copies).
class OrletListImpl {
public:
    static const ReferenceBox &box(const OrletList &list, const ReferenceBoxes *boxes);
    static std::vector<Key> resolve(const OrletList &list, const ReferenceBoxes *boxes);
};

} // namespace orlet
