/*
 * Pins the stored bytes of dates, big integers and reference lists, the registry's choice of
 * adapter for a value, and the moment a list looks up its box. Expected bytes are spelled out in
 * hex, so a change that would make existing files unreadable fails here. The list tests put
 * FakeBoxes where the engine would be and hand it to the registry, through which encodeValue
 * reaches it. Their steps depend on order: a list that has resolved once keeps that answer.
 */
#include "adapters/built_in_adapters.h"
#include "binary/frame_helper.h"
#include "binary/limits.h"
#include "codec_test_support.h"
#include "object/orlet_list_impl.h"
#include "orlet/error.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace orlet;
using namespace orlet::test;

TEST(BuiltInAdaptersTest, GoldenBytes)
{
    // readBack is separate from value because storing can lose detail: times are held in
    // microseconds but written as milliseconds.
    struct Case {
        const char *name;
        Value value;
        const char *bytes;
        Value readBack;
    };
    // Times are stored as a little-endian double of whole milliseconds, rounded down rather than
    // toward zero: 1'500'000 us is 1500.0, -1 us becomes -1.0 and reads back as -1000 us, and
    // 2'999 us becomes 2.0. A big integer is its decimal text behind a length byte.
    const Case cases[] = {
        {"1.5 s after the epoch, utc", DateTime{1'500'000, true}, "12 | 00 00 00 00 00 70 97 40 | 01",
         DateTime{1'500'000, true}},
        {"local date-time", DateTime{1'500'000, false}, "12 | 00 00 00 00 00 70 97 40 | 00",
         DateTime{1'500'000, false}},
        {"1 us before the epoch", DateTime{-1, true}, "12 | 00 00 00 00 00 00 f0 bf | 01", DateTime{-1000, true}},
        {"999 us past a millisecond", DateTime{2'999, true}, "12 | 00 00 00 00 00 00 00 40 | 01",
         DateTime{2'000, true}},
        {"without zone", DateTimeWithoutTZ{1'500'000}, "10 | 00 00 00 00 00 70 97 40", DateTimeWithoutTZ{1'500'000}},
        {"big integer -42", BigInt::parse("-42"), "11 03 2d 34 32", BigInt(-42)},
        {"big integer 0", BigInt(0), "11 01 30", BigInt::parse("-0")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each direction is held against the fixed bytes, so an encoder and a decoder that are
        // wrong in the same way cannot pass.
        EXPECT_EQ(encodeValue(c.value), hex(c.bytes));
        EXPECT_EQ(decodeValue(hex(c.bytes)), c.readBack);
    }
}

TEST(BuiltInAdaptersTest, DateTimeRangeAndBigIntLimits)
{
    // The outermost instants still round-trip.
    const std::int64_t edge = limits::maxDateTimeMilliseconds * 1000;
    EXPECT_EQ(decodeValue(encodeValue(DateTime{edge, true})), Value(DateTime{edge, true}));
    EXPECT_EQ(decodeValue(encodeValue(DateTime{-edge, false})), Value(DateTime{-edge, false}));
    // The step past the edge is a full millisecond, as smaller parts do not survive the
    // conversion.
    EXPECT_THROW(encodeValue(DateTime{edge + 1000, true}), OrletError);
    EXPECT_THROW(encodeValue(DateTimeWithoutTZ{-edge - 1000}), OrletError);

    // 255 digits is the most that the one-byte length in front of the text can count.
    const BigInt longest = BigInt::parse(std::string(255, '9'));
    EXPECT_EQ(decodeValue(encodeValue(longest)), Value(longest));
    EXPECT_EQ(BigInt::parse(" +007 ").text(), "7");
    EXPECT_THROW(BigInt::parse("-"), FormatError);
    EXPECT_THROW(BigInt::parse("1 2"), FormatError);
}

TEST(TypeRegistryTest, WalkOrderAndReplacement)
{
    TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    // Captures the registry by reference, so each call lists the registrations as they stand then.
    auto ids = [&] {
        std::vector<int> out;
        for (const auto &r : registry.registrations())
            out.push_back(r.typeId);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<int>{18, 16, 17}));

    // Exact kind beats the earlier registration of the kind it derives from.
    EXPECT_EQ(registry.findAdapterForValue(DateTimeWithoutTZ{0})->typeId, 16);
    EXPECT_EQ(registry.findAdapterForValue(DateTime{0, true})->typeId, 18);
    EXPECT_EQ(registry.findAdapterForValue(BigInt(1))->typeId, 17);
    // A value no adapter covers gives null, not an error.
    EXPECT_EQ(registry.findAdapterForValue(Value(1)), nullptr);

    auto replacement = std::make_shared<BigIntAdapter>();
    // Registering an id again swaps the adapter in place: 17 stays last and is not listed twice.
    // Only the pointer comparison below can tell the new adapter from the old.
    registry.registerAdapter(replacement, ValueKind::BigInt);
    EXPECT_EQ(ids(), (std::vector<int>{18, 16, 17}));
    EXPECT_EQ(registry.findAdapterForTypeId(17)->adapter.get(), replacement.get());
    EXPECT_EQ(registry.findAdapterForTypeId(13), nullptr);
}

TEST(TypeRegistryTest, DerivedKindFallsBackToItsBase)
{
    // Without the id-16 adapter a date-time without zone is written as a local date-time.
    TypeRegistryImpl registry;
    // The registry starts empty because the built-in id 16 would win as the exact kind. The
    // trailing 00 marks the time as local.
    registry.registerAdapter(std::make_shared<DateTimeWithTimezoneAdapter>(), ValueKind::DateTime);
    EXPECT_EQ(encodeValue(DateTimeWithoutTZ{1'500'000}, registry), hex("12 00 00 00 00 00 70 97 40 00"));
}

// Open boxes as the engine would offer them.
class FakeBoxes : public ReferenceBoxes {
public:
    class Box : public ReferenceBox {
    public:
        std::map<Key, Value> values;
        const Value *find(const Key &key) const override
        {
            auto it = values.find(key);
            return it == values.end() ? nullptr : &it->second;
        }
    };
    std::map<std::string, Box> boxes;
    // The name is matched exactly, so a lookup of "Items" succeeds only if the caller lower-cases
    // it first.
    const ReferenceBox *openBox(const std::string &lowerCasedName) const override
    {
        auto it = boxes.find(lowerCasedName);
        return it == boxes.end() ? nullptr : &it->second;
    }
};

TEST(OrletListTest, ResolvesOnlyWhenUsed)
{
    const ByteVec stored = hex("0c 02 00 00 00 05 49 74 65 6d 73 00 03 00 00 00 01 01 6b");
    const Value read = decodeValue(stored); // no engine at all: nothing is looked up
    const OrletList &list = read.as<OrletList>();
    EXPECT_EQ(list.boxName(), "Items");
    EXPECT_EQ(list.keys(), (std::vector<Key>{std::int64_t{3}, std::string("k")}));

    TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    try {
        encodeValue(read, registry);
        ADD_FAILURE() << "no error";
    } catch (const OrletError &e) {
        // The message keeps the name as stored, not its lower-cased form.
        EXPECT_EQ(e.message(), "To use this list, you have to open the box \"Items\" first.");
    }

    FakeBoxes boxes;
    registry.setReferenceBoxes(&boxes);
    EXPECT_THROW(encodeValue(read, registry), OrletError) << "a box of another name is open";

    // The failed attempts above fixed no answer: the same list now resolves, drops both missing
    // keys and is written with a count of 0.
    boxes.boxes["items"]; // open under the lower-cased name, holding none of the keys
    EXPECT_TRUE(OrletListImpl::resolve(list, &boxes).empty());
    EXPECT_EQ(encodeValue(read, registry), hex("0c 00 00 00 00 05 49 74 65 6d 73"));

    // Resolved once, the list keeps its answer even when the box changes or closes.
    boxes.boxes["items"].values[std::string("k")] = Value("not an object");
    EXPECT_TRUE(OrletListImpl::resolve(list, &boxes).empty());
    boxes.boxes.clear();
    // With no box open this call threw earlier; now the remembered answer is enough.
    EXPECT_EQ(encodeValue(read, registry), hex("0c 00 00 00 00 05 49 74 65 6d 73"));

    // A fresh list meets the stored value, which is no referenceable object.
    boxes.boxes["items"].values[std::string("k")] = Value("not an object");
    // Decoded anew because read already holds its empty answer and would never look at the text
    // under "k".
    const Value fresh = decodeValue(stored);
    EXPECT_THROW(OrletListImpl::resolve(fresh.as<OrletList>(), &boxes), TypeError);
}

TEST(OrletListTest, LatinLettersOfTheBoxNameSurvive)
{
    // Names are stored one byte per character: é is the single byte e9 here but two bytes in
    // memory as UTF-8.
    const Value read = decodeValue(hex("0c 00 00 00 00 02 63 e9"));
    EXPECT_EQ(read.as<OrletList>().boxName(), "cé");
    FakeBoxes boxes;
    boxes.boxes["cé"];
    TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    registry.setReferenceBoxes(&boxes);
    EXPECT_EQ(encodeValue(read, registry), hex("0c 00 00 00 00 02 63 e9"));

    // This box is open, so the error comes from the name: я does not fit in one byte.
    boxes.boxes["я"];
    EXPECT_THROW(encodeValue(OrletList("я", {}), registry), OrletError);
}

} // namespace
