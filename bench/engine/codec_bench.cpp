// Throughput of the frame encoder, the decoder and the CRC, each beside a
// plain memcpy of the same bytes, the limit any of them could reach.
// Counters: MB/s (own), memcpy_MB/s, of_memcpy (own / memcpy).

#include "binary/crc32.h"
#include "binary/frame_helper.h"
#include "registry/type_registry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orlet;
using Clock = std::chrono::steady_clock;

// Generates repeatable text frames, encodes them once for the byte count and the memcpy reference,
// then times the encoder or the decoder with its own clock inside the benchmark loop. Encoding and
// decoding share this one registry. It is built on first use, which happens in encoded() ahead of
// the timed loop. The CRC benchmark works on a plain byte pattern instead of frames, and all of
// them hand their seconds per run to report().
const TypeRegistryImpl &registry()
{
    static const TypeRegistryImpl r = TypeRegistryImpl::withBuiltInAdapters();
    return r;
}

// The same seed gives the same text. Words are appended until the size is reached, then the
// surplus is cut, so the result may be a byte short when the cut would split a Cyrillic letter.
std::string sampleText(std::size_t size, unsigned seed)
{
    // Mostly ASCII with some Cyrillic, like the records the client stores.
    static const char *words[] = {"order ", "заказ ", "carpet ", "ковёр ", "2026-12-17 ", "{\"id\":42,", "клиент "};
    std::string s;
    unsigned x = seed;
    while (s.size() < size) {
        // Unsigned arithmetic wraps by definition. The word is picked from the upper bits, as the
        // low bits of such a generator repeat quickly. Seed 0 gives x = 12345, whose upper bits
        // are 0, so the text starts with "order ".
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 7];
    }
    // Cut back to a whole UTF-8 sequence.
    std::size_t n = size;
    // s[n] is the first byte to be dropped; if it continues a sequence, the cut moves back to that
    // sequence's start. With n equal to the length it reads the terminating null, and nothing more
    // is cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

std::vector<Frame> batchOf1kTexts()
{
    std::vector<Frame> frames;
    for (int i = 0; i < 1000; ++i)
        frames.push_back(Frame::makeValue("record:" + std::to_string(i), sampleText(1024, static_cast<unsigned>(i))));
    return frames;
}

std::vector<Frame> oneLargeText()
{
    return {Frame::makeValue(std::string("snapshot"), sampleText(10 * 1024 * 1024, 7))};
}

// Seconds per memcpy of n bytes into a fresh buffer, as the encoder's output
// or the decoder's strings are fresh memory too.
double memcpySeconds(const std::vector<std::uint8_t> &source)
{
    // The loop body runs at least once, so reps is never 0 in the division. 50 copies in 200 ms
    // give 0.004 seconds.
    int reps = 0;
    const auto start = Clock::now();
    Clock::duration spent{};
    do {
        // Left uninitialised, since zeroing the buffer would add a second pass over the memory to
        // the reference.
        auto target = std::make_unique_for_overwrite<std::uint8_t[]>(source.size());
        std::memcpy(target.get(), source.data(), source.size());
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
        ++reps;
        spent = Clock::now() - start;
    } while (spent < std::chrono::milliseconds(200));
    return std::chrono::duration<double>(spent).count() / reps;
}

// Both times are seconds for one run over bytes. 1 MB in 0.5 ms against 0.1 ms for memcpy gives
// 2000 MB/s, 10000 MB/s and 0.2.
void report(benchmark::State &state, std::size_t bytes, double ownSeconds, double memcpySecondsPerRun)
{
    const double mb = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] = mb / ownSeconds;
    state.counters["memcpy_MB/s"] = mb / memcpySecondsPerRun;
    state.counters["of_memcpy"] = memcpySecondsPerRun / ownSeconds;
}

std::vector<std::uint8_t> encoded(const std::vector<Frame> &frames)
{
    const EncodedFrames e = FrameHelper::encodeFrames(frames, registry());
    // Copied out, because e ends with this function.
    return {e.bytes().begin(), e.bytes().end()};
}

void encode(benchmark::State &state, const std::vector<Frame> &frames)
{
    const std::vector<std::uint8_t> bytes = encoded(frames);
    const double reference = memcpySeconds(bytes);
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        EncodedFrames e = FrameHelper::encodeFrames(frames, registry());
        benchmark::DoNotOptimize(e.bytes().data());
        // Added before e goes out of scope, so releasing the output is not part of the encoder's
        // time.
        spent += Clock::now() - start;
    }
    report(state, bytes.size(), std::chrono::duration<double>(spent).count() / state.iterations(), reference);
}

void decode(benchmark::State &state, const std::vector<Frame> &frames)
{
    const std::vector<std::uint8_t> bytes = encoded(frames);
    const double reference = memcpySeconds(bytes);
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t count = 0;
        const std::int64_t bad = FrameHelper::framesFromBytes(bytes, registry(), [&count](Frame &&f) {
            benchmark::DoNotOptimize(f);
            ++count;
        });
        spent += Clock::now() - start;
        // Success needs both a result of -1 and as many frames as were encoded. The check comes
        // after the clock is read and costs the decoder nothing.
        if (bad != -1 || count != frames.size())
            state.SkipWithError("decode failed");
    }
    report(state, bytes.size(), std::chrono::duration<double>(spent).count() / state.iterations(), reference);
}

void BM_EncodeBatchOf1kTexts(benchmark::State &state)
{
    // Static, because the library may call the function several times while it settles on an
    // iteration count.
    static const auto frames = batchOf1kTexts();
    encode(state, frames);
}
BENCHMARK(BM_EncodeBatchOf1kTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodeBatchOf1kTexts(benchmark::State &state)
{
    static const auto frames = batchOf1kTexts();
    decode(state, frames);
}
BENCHMARK(BM_DecodeBatchOf1kTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EncodeOne10MbText(benchmark::State &state)
{
    static const auto frames = oneLargeText();
    encode(state, frames);
}
BENCHMARK(BM_EncodeOne10MbText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOne10MbText(benchmark::State &state)
{
    static const auto frames = oneLargeText();
    decode(state, frames);
}
BENCHMARK(BM_DecodeOne10MbText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc32(benchmark::State &state)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 2.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    const double reference = memcpySeconds(bytes);
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Crc32::compute(bytes.data(), bytes.size()));
        spent += Clock::now() - start;
    }
    report(state, bytes.size(), std::chrono::duration<double>(spent).count() / state.iterations(), reference);
}
BENCHMARK(BM_Crc32)->Arg(1024)->Arg(10 * 1024 * 1024)->UseRealTime();

} // namespace
