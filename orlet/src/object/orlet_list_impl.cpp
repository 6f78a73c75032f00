/*
 * Turns a reference list into the keys still present in its box, reusing the answer the list has
 * kept if there is one. Otherwise the box is looked up among the open ones and each key is checked
 * in it.
 */
#include "object/orlet_list_impl.h"

#include "orlet/error.h"

namespace orlet {

namespace {

std::string lowerCased(const std::string &name)
{
    std::string s = name;
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

const ReferenceBox &OrletListImpl::box(const OrletList &list, const ReferenceBoxes *boxes)
{
    const ReferenceBox *box = boxes ? boxes->openBox(lowerCased(list.boxName())) : nullptr;
    if (!box)
        throw OrletError("To use this list, you have to open the box \"" + list.boxName() + "\" first.");
    return *box;
}

std::vector<Key> OrletListImpl::resolve(const OrletList &list, const ReferenceBoxes *boxes)
{
    if (const auto *kept = list.resolvedKeys())
        return *kept;
    // Looked up before any key, so even a list without keys raises when its box is not open.
    const ReferenceBox &found = box(list, boxes);
    std::vector<Key> present;
    for (const Key &key : list.keys()) {
        const Value *value = found.find(key);
        if (!value)
            continue;
        // No stored kind of this engine knows its own box and key.
        throw TypeError("A reference list holds only referenceable objects, but the box \"" + list.boxName() +
                        "\" holds a value of kind " + std::string(kindName(value->kind())) + " under the key " +
                        toString(key) + ".");
    }
    // Reached only when every key was absent, so the kept answer is empty. A throw above keeps
    // nothing, and the next call checks again.
    list.keepResolvedKeys(present);
    return present;
}

} // namespace orlet
