#pragma once

#include <QtGlobal>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// The sanitiser's runtime answers it; its header does not come with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dorlemix::test {

// Bytes the program has allocated and not freed now, whatever the
// allocator keeps besides (a sanitiser's quarantine of freed blocks, pages
// not given back); 0 where it cannot be asked.
inline qint64 allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 heap = mallinfo2();
    return qint64(heap.uordblks + heap.hblkhd);
#else
    return 0;
#endif
}

} // namespace dorlemix::test
