/*
 * Keeps the engine's open boxes under their lower-cased names and hands out shared pointers to
 * them. Opening a box joins a storage backend, the shared type registry and any size threshold set
 * for that name, then initializes the box before listing it. The registry points back to the
 * engine's private state, so that reference lists can find open boxes. Nothing here locks the
 * maps.
 */
#include "orlet/orlet.h"

#include <map>
#include <optional>

#include "backend/file/storage_backend_file.h"
#include "box/box_impl.h"
#include "object/orlet_list_impl.h"
#include "registry/type_registry.h"

namespace orlet {

namespace fs = std::filesystem;

namespace {

// Box names are lower-cased; the names in use are plain ASCII.
std::string lowerCased(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

struct OrletImpl::Private final : ReferenceBoxes {
    std::shared_ptr<TypeRegistryImpl> registry;
    std::map<std::string, std::shared_ptr<BoxImpl>> boxes;
    std::optional<fs::path> homePath;
    std::map<std::string, std::uint64_t> valuesOnDiskFrom;

    const ReferenceBox *openBox(const std::string &lowerCasedName) const override
    {
        auto it = boxes.find(lowerCasedName);
        return it == boxes.end() ? nullptr : it->second.get();
    }
};

OrletImpl::OrletImpl() : d(std::make_unique<Private>())
{
    d->registry = std::make_shared<TypeRegistryImpl>(TypeRegistryImpl::withBuiltInAdapters());
    // A raw pointer to the private state, which the destructor must take back.
    d->registry->setReferenceBoxes(d.get());
}

OrletImpl::~OrletImpl()
{
    // Closes each box explicitly, because a caller's shared pointer may keep the object alive
    // after the map is cleared. The registry can outlive the engine in the same way, so its
    // pointer is reset before the private state goes.
    for (auto &entry : d->boxes)
        entry.second->close();
    d->boxes.clear();
    d->registry->setReferenceBoxes(nullptr);
}

void OrletImpl::init(const fs::path &homePath)
{
    d->homePath = homePath;
}

void OrletImpl::initInDocuments(const fs::path &documentsFolder)
{
    init(documentsFolder);
}

fs::path OrletImpl::homePath() const
{
    return d->homePath.value_or(fs::path());
}

static_assert(OrletImpl::largeValueBytes == Keystore::defaultValuesOnDiskFrom);

void OrletImpl::setValuesOnDiskFrom(std::string_view name, std::uint64_t length)
{
    const std::string lower = lowerCased(name);
    // Remembered by name even when the box is not open, for openBox to apply later; an open box
    // also gets it at once.
    d->valuesOnDiskFrom[lower] = length;
    if (auto it = d->boxes.find(lower); it != d->boxes.end())
        it->second->keystore().setValuesOnDiskFrom(length);
}

bool OrletImpl::compactWhenDead(std::string_view name, std::uint64_t deadBytes)
{
    auto it = d->boxes.find(lowerCased(name));
    if (it == d->boxes.end())
        throw OrletError("Box not found. Did you forget to call Orlet.openBox()?");
    return it->second->compactWhenDead(deadBytes);
}

std::shared_ptr<Box> OrletImpl::openBox(std::string_view name)
{
    const std::string lower = lowerCased(name);
    // Opening "Notes" and then "notes" gives the same object, without a second backend or lock.
    if (auto it = d->boxes.find(lower); it != d->boxes.end())
        return it->second;

    // The backend releases the lock it took (and only that one) when the
    // opening fails anywhere below.
    std::unique_ptr<StorageBackendFile> backend = StorageBackendFile::open(lower, d->homePath);
    auto box = std::make_shared<BoxImpl>(lower, d->registry, std::move(backend));
    // Set before initialize(), so the threshold is already in place when the box loads.
    if (auto it = d->valuesOnDiskFrom.find(lower); it != d->valuesOnDiskFrom.end())
        box->keystore().setValuesOnDiskFrom(it->second);
    try {
        box->initialize();
    } catch (...) {
        box->close();
        throw;
    }
    // Listed only after a successful start, so a failed opening leaves the name free for another
    // try.
    d->boxes.emplace(lower, box);
    return box;
}

bool OrletImpl::isBoxOpen(std::string_view name) const
{
    return d->boxes.count(lowerCased(name)) != 0;
}

std::shared_ptr<Box> OrletImpl::box(std::string_view name) const
{
    auto it = d->boxes.find(lowerCased(name));
    if (it == d->boxes.end())
        throw OrletError("Box not found. Did you forget to call Orlet.openBox()?");
    return it->second;
}

OrletImpl &Orlet()
{
    // Built on the first call and destroyed at program exit, which closes the boxes still open.
    static OrletImpl instance;
    return instance;
}

} // namespace orlet
