#pragma once
// A two-level segregated-fit allocator over memory the caller supplies.
//
// Free blocks sit in 25 x 32 size-class lists found in constant time through
// two levels of bitmaps; allocation splits a block, freeing merges it with its
// free physical neighbours. The allocator keeps all of its state in the
// caller's memory (a control structure of tlsf_size() bytes, then any number
// of pools), allocates nothing of its own and takes no locks: callers that
// share one allocator between threads serialise every call.
//
// Failures are null results; the alignment and size errors of tlsf_create and
// tlsf_add_pool also print a message to the standard output.
#include <cstddef>

namespace yq {

using tlsf_t = void*;
using pool_t = void*;

// Creates an allocator in `mem` (8-byte aligned, at least tlsf_size() bytes).
tlsf_t tlsf_create(void* mem);
// tlsf_create on `mem`, then tlsf_add_pool over the rest of the `bytes`. Memory
// too small for the control structure is left untouched and gives null; memory
// too small for a pool after it gives an allocator whose allocations all fail.
tlsf_t tlsf_create_with_pool(void* mem, std::size_t bytes);
void tlsf_destroy(tlsf_t tlsf);
// The pool that tlsf_create_with_pool placed right after the control structure.
pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds `bytes` of 8-byte aligned memory as a pool; null on a bad address or size.
pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, std::size_t bytes);
// Takes an entirely free pool out of the allocator.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

void* tlsf_malloc(tlsf_t tlsf, std::size_t bytes);
// `align` must be a power of two; others give null.
void* tlsf_memalign(tlsf_t tlsf, std::size_t align, std::size_t bytes);
// Null `ptr`: tlsf_malloc. Size 0: frees and gives null. A size that cannot be
// served (too large, or no memory) gives null and leaves the block as it was.
void* tlsf_realloc(tlsf_t tlsf, void* ptr, std::size_t size);
void tlsf_free(tlsf_t tlsf, void* ptr);

// Usable size of an allocated block; 0 for null.
std::size_t tlsf_block_size(void* ptr);

std::size_t tlsf_size();            // 6536
std::size_t tlsf_align_size();      // 8
std::size_t tlsf_block_size_min();  // 24
std::size_t tlsf_block_size_max();  // 2^32
std::size_t tlsf_pool_overhead();   // 16
std::size_t tlsf_alloc_overhead();  // 8

// Receives each block of a pool: its user pointer, its usable size, whether it
// is in use, and the user pointer given to tlsf_walk_pool.
using tlsf_walker = void (*)(void* ptr, std::size_t size, int used, void* user);
// Calls `walker` (the default walker, which prints each block, when null) for
// every block of `pool` in address order.
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);

// Consistency of the free lists and bitmaps (tlsf_check) and of one pool's
// block chain (tlsf_check_pool): 0, or minus the number of failed checks.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);

}  // namespace yq
