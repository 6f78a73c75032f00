/*
 * Feeds the frame fuzz target with the stored corpus, first unchanged and then after small random
 * edits. No result is compared: a test fails when the target crashes, lets an exception escape or
 * trips a sanitizer.
 */
#include "../fuzz/frame_fuzz_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> corpus()
{
    std::vector<Bytes> out;
    // Directory order is unspecified, so a seed's index, and with it the course of the mutation
    // run, can differ between file systems despite the fixed random seed.
    for (const auto &entry : std::filesystem::directory_iterator(ORLET_FUZZ_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(DecoderFuzzTest, CorpusReplays)
{
    const auto seeds = corpus();
    // Keeps the test from passing when the corpus folder holds almost nothing to replay.
    ASSERT_GE(seeds.size(), 10u);
    for (const auto &s : seeds)
        orlet::fuzz::fuzzOneInput(s.data(), s.size());
}

// A short, seeded mutation pass over the corpus under the sanitizers of the
// test build; scripts/fuzz.sh runs the open-ended one.
TEST(DecoderFuzzTest, BoundedMutationRun)
{
    const auto seeds = corpus();
    std::mt19937 rng(20261217);
    const std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x04, 0x0a, 0x0b, 0x0c, 0x0d, 0x10,
                                        0x11, 0x12, 0x7f, 0x80, 0xc3, 0xed, 0xf0, 0xf8, 0xff};
    for (int round = 0; round < 12000; ++round) {
        Bytes b = seeds[rng() % seeds.size()];
        // One to four edits are stacked on a private copy, so the seeds stay unchanged for later
        // rounds.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // An edit may have emptied the input. Position 0 is then still valid for inserting,
            // while the cases that touch an existing byte check for emptiness themselves.
            const std::size_t at = b.empty() ? 0 : rng() % b.size();
            switch (rng() % 6) {
            case 0:
                if (!b.empty())
                    b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty())
                    b[at] = interesting[rng() % sizeof interesting];
                break;
            case 2:
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), interesting[rng() % sizeof interesting]);
                break;
            case 3:
                if (!b.empty())
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            // Joins a whole second seed to the end, so that decoding has to go on past the first
            // input's last byte.
            case 4: {
                const Bytes &other = seeds[rng() % seeds.size()];
                b.insert(b.end(), other.begin(), other.end());
                break;
            }
            default:
                // The position lies below the size, so this always cuts the tail off, down to
                // nothing when it is 0.
                if (!b.empty())
                    b.resize(at);
                break;
            }
        }
        orlet::fuzz::fuzzOneInput(b.data(), b.size());
    }
}

} // namespace
