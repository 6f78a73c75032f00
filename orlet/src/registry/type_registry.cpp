/*
 * Finds the adapter that writes a value or reads back a type id. Registrations sit in a vector
 * whose order decides between loose matches, while a table of 256 entries leads from an id
 * straight to its position.
 */
#include "registry/type_registry.h"

#include "adapters/built_in_adapters.h"

namespace orlet {

bool ResolvedAdapter::matchesType(const Value &value) const
{
    if (value.kind() == valueType)
        return true;
    // The only kind derived from another.
    return valueType == ValueKind::DateTime && value.kind() == ValueKind::DateTimeWithoutTZ;
}

TypeRegistryImpl::TypeRegistryImpl()
{
    // Zero is a valid position, so unused ids need -1; left zeroed, they would all lead to the
    // first registration.
    indexById_.fill(-1);
}

TypeRegistryImpl TypeRegistryImpl::withBuiltInAdapters()
{
    TypeRegistryImpl registry;
    registry.registerBuiltInAdapters();
    return registry;
}

void TypeRegistryImpl::registerBuiltInAdapters()
{
    registerAdapter(std::make_shared<DateTimeWithTimezoneAdapter>(), ValueKind::DateTime);
    registerAdapter(std::make_shared<DateTimeAdapter>(), ValueKind::DateTimeWithoutTZ);
    registerAdapter(std::make_shared<BigIntAdapter>(), ValueKind::BigInt);
}

void TypeRegistryImpl::registerAdapter(std::shared_ptr<const TypeAdapter> adapter, ValueKind valueType)
{
    // Read before the pointer is moved into the entry below, which leaves it null.
    const std::uint8_t id = adapter->typeId();
    ResolvedAdapter resolved{std::move(adapter), id, valueType};
    const std::int16_t at = indexById_[id];
    if (at >= 0) {
        registrations_[static_cast<std::size_t>(at)] = std::move(resolved);
        return;
    }
    indexById_[id] = static_cast<std::int16_t>(registrations_.size());
    registrations_.push_back(std::move(resolved));
}

const ResolvedAdapter *TypeRegistryImpl::findAdapterForValue(const Value &value) const
{
    const ResolvedAdapter *candidate = nullptr;
    for (const auto &r : registrations_) {
        if (r.matchesRuntimeType(value))
            return &r;
        // Remembers the first loose match but keeps looking for an exact one. A DateTimeWithoutTZ
        // value loosely fits the DateTime entry, registered first, yet gets the adapter of its own
        // kind from the second.
        if (!candidate && r.matchesType(value))
            candidate = &r;
    }
    return candidate;
}

const ResolvedAdapter *TypeRegistryImpl::findAdapterForTypeId(std::uint8_t typeId) const
{
    const std::int16_t at = indexById_[typeId];
    return at < 0 ? nullptr : &registrations_[static_cast<std::size_t>(at)];
}

} // namespace orlet
