#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binary/frame_helper.h"
#include "box/box_impl.h"
#include "orlet/orlet.h"
#include "registry/type_registry.h"
#include "temp_folder.h"

namespace orlet::test {

// What an action raises, as the engine's text form ("OrletError: ..."),
// "other: " and the message for any other failure, or "no error".
inline std::string messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const OrletError &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

// The bytes of frames as a batch write puts them in a box file.
inline std::vector<std::uint8_t> encode(const std::vector<Frame> &frames)
{
    static const TypeRegistryImpl registry = TypeRegistryImpl::withBuiltInAdapters();
    const EncodedFrames encoded = FrameHelper::encodeFrames(frames, registry);
    return std::vector<std::uint8_t>(encoded.bytes().begin(), encoded.bytes().end());
}

inline std::vector<std::uint8_t> encode(const Frame &frame)
{
    return encode(std::vector<Frame>{frame});
}

// An engine on a fresh folder; reopen() drops it (which closes its boxes and
// releases their locks) and starts a new one on the same folder.
class EngineTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        reopen();
    }

    void TearDown() override
    {
        engine.reset();
        TempFolderTest::TearDown();
    }

    void reopen()
    {
        engine.reset();
        engine = std::make_unique<OrletImpl>();
        engine->init(folder());
    }

    std::shared_ptr<BoxImpl> open(const std::string &name)
    {
        return std::dynamic_pointer_cast<BoxImpl>(engine->openBox(name));
    }

    std::filesystem::path boxFile(const std::string &name) const { return file(name + ".orlet"); }
    std::uintmax_t boxFileSize(const std::string &name) const { return std::filesystem::file_size(boxFile(name)); }

    std::unique_ptr<OrletImpl> engine;
};

inline Key k(const char *text)
{
    return Key{std::string(text)};
}

} // namespace orlet::test
