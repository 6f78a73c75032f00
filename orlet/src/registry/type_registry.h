#pragma once

#include "orlet/value.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orlet {

class BinaryWriterImpl;
class BinaryReaderImpl;
class ReferenceBoxes;

// Writes and reads the payload of one kind of value that the frame format does
// not know by itself. The encoder writes the type byte; the adapter only the
// payload after it.
class TypeAdapter {
public:
    virtual ~TypeAdapter() = default;
    virtual std::uint8_t typeId() const = 0;
    virtual void write(BinaryWriterImpl &writer, const Value &value) const = 0;
    virtual Value read(BinaryReaderImpl &reader) const = 0;
};

struct ResolvedAdapter {
    std::shared_ptr<const TypeAdapter> adapter;
    std::uint8_t typeId = 0;
    ValueKind valueType = ValueKind::None;

    // The value's own kind is exactly the registered one.
    bool matchesRuntimeType(const Value &value) const { return value.kind() == valueType; }
    // The value is of the registered kind or of one derived from it (a
    // date-time without zone is a date-time).
    bool matchesType(const Value &value) const;
};

class TypeRegistry {
public:
    virtual ~TypeRegistry() = default;
    // nullptr when no registration fits.
    virtual const ResolvedAdapter *findAdapterForValue(const Value &value) const = 0;
    virtual const ResolvedAdapter *findAdapterForTypeId(std::uint8_t typeId) const = 0;
    // The open boxes a reference list resolves against; nullptr when the
    // engine has none to offer (then no reference list can be written).
    virtual const ReferenceBoxes *referenceBoxes() const = 0;
};

class TypeRegistryImpl : public TypeRegistry {
public:
    TypeRegistryImpl();
    // The engine's registry: date-time (18), date-time without zone (16),
    // big integer (17), in that order.
    static TypeRegistryImpl withBuiltInAdapters();
    void registerBuiltInAdapters();

    // Registers under the adapter's own id; an id already taken is replaced
    // in place, keeping its position in the walk order.
    void registerAdapter(std::shared_ptr<const TypeAdapter> adapter, ValueKind valueType);

    const ResolvedAdapter *findAdapterForValue(const Value &value) const override;
    const ResolvedAdapter *findAdapterForTypeId(std::uint8_t typeId) const override;
    const ReferenceBoxes *referenceBoxes() const override { return referenceBoxes_; }
    void setReferenceBoxes(const ReferenceBoxes *boxes) { referenceBoxes_ = boxes; }

    // The registrations in walk order.
    const std::vector<ResolvedAdapter> &registrations() const { return registrations_; }

private:
    std::vector<ResolvedAdapter> registrations_;
    std::array<std::int16_t, 256> indexById_{};
    const ReferenceBoxes *referenceBoxes_ = nullptr;
};

} // namespace orlet
