// The heap as the benchmark sees it. The executable interposes malloc,
// calloc, realloc, free and the aligned forms (they are exported, so the
// module, the stand-ins and the C library bind to them) and forwards them to
// the C library's own entry points; while g_heap_counting is set every
// allocating call is counted. Lua's allocator goes to the same entry points
// directly, so Lua's own blocks are never counted as heap calls outside Lua.
#include "bench_heap.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
void *__libc_memalign(size_t alignment, size_t size);
}

bool g_heap_counting = false;
heap_counts g_heap_counts = {0, 0};
bool g_lua_counting = false;
heap_counts g_lua_counts = {0, 0};

static inline void count_heap(size_t bytes)
{
    if (g_heap_counting) {
        ++g_heap_counts.calls;
        g_heap_counts.bytes += bytes;
    }
}

#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))

BENCH_EXPORT void *malloc(size_t size) noexcept
{
    count_heap(size);
    return __libc_malloc(size);
}

BENCH_EXPORT void *calloc(size_t count, size_t size) noexcept
{
    count_heap(count * size);
    return __libc_calloc(count, size);
}

BENCH_EXPORT void *realloc(void *ptr, size_t size) noexcept
{
    count_heap(size);
    return __libc_realloc(ptr, size);
}

BENCH_EXPORT void free(void *ptr) noexcept { __libc_free(ptr); }

BENCH_EXPORT void *memalign(size_t alignment, size_t size) noexcept
{
    count_heap(size);
    return __libc_memalign(alignment, size);
}

BENCH_EXPORT void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    count_heap(size);
    return __libc_memalign(alignment, size);
}

BENCH_EXPORT int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    count_heap(size);
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}

void *bench_lua_alloc(void *, void *ptr, size_t osize, size_t nsize)
{
    if (nsize == 0) {
        __libc_free(ptr);
        return nullptr;
    }
    if (g_lua_counting && nsize > osize) {
        ++g_lua_counts.calls;
        g_lua_counts.bytes += nsize - osize;
    }
    return __libc_realloc(ptr, nsize);
}
