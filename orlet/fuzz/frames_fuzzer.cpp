/*
 * Hands each libFuzzer input unchanged to fuzzOneInput and returns 0.
 */
#include "frame_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    orlet::fuzz::fuzzOneInput(data, size);
    return 0;
}
