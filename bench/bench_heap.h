// Counting seams of the benchmark: the process heap (malloc and its kin,
// interposed by this executable) and the Lua allocator of the benchmark's
// state.
#ifndef LUADSL_BENCH_HEAP_H
#define LUADSL_BENCH_HEAP_H

#include <stddef.h>
#include <stdint.h>

struct heap_counts {
    uint64_t calls; // malloc, calloc, realloc and the aligned forms
    uint64_t bytes;
};

// Heap calls outside Lua are counted only while this is set.
extern bool g_heap_counting;
extern heap_counts g_heap_counts;

// The Lua allocator of the benchmark's state: the heap (not counted as heap
// calls outside Lua), counting every block it creates or grows while
// g_lua_counting is set.
extern bool g_lua_counting;
extern heap_counts g_lua_counts;
void *bench_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize);

#endif
