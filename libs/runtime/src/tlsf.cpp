/*
 * Two-level segregated fit allocator that keeps all its bookkeeping inside memory supplied by the
 * caller. The control structure sorts free blocks into lists by size and marks non-empty lists in
 * two levels of bitmaps, so a fitting block is found with a few bit operations instead of a
 * search. Allocation takes a block off its list, splits off the surplus and marks it used; freeing
 * marks it free, merges it with free physical neighbours and inserts the result. This keeps free
 * blocks from lying side by side in a pool. Nothing here locks, so calls on one control structure
 * must not overlap.
 */
#include "yq/tlsf.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace yq {

namespace {

constexpr unsigned align_size_log2 = 3;
constexpr std::size_t align_size = std::size_t{1} << align_size_log2;
constexpr unsigned sl_index_count_log2 = 5;
constexpr unsigned sl_index_count = 1u << sl_index_count_log2;
constexpr unsigned fl_index_max = 32;
constexpr unsigned fl_index_shift = sl_index_count_log2 + align_size_log2;
constexpr unsigned fl_index_count = fl_index_max - fl_index_shift + 1;
constexpr std::size_t small_block_size = std::size_t{1} << fl_index_shift;

// Bits of a block's size word.
constexpr std::size_t block_free_bit = 1;
constexpr std::size_t block_prev_free_bit = 2;

struct block_header {
  // Valid only while the previous physical block is free; stored in that
  // block's last 8 bytes.
  block_header* prev_phys_block;
  std::size_t size;
  // Valid only while this block is free.
  block_header* next_free;
  block_header* prev_free;
};

// A used block costs its size word; the user memory starts right after it.
constexpr std::size_t block_header_overhead = sizeof(std::size_t);
constexpr std::size_t block_start_offset = offsetof(block_header, size) + sizeof(std::size_t);
// A free block must hold its two list links and, in its last 8 bytes, the back pointer of the
// block after it: 3 * 8 = 24 bytes.
constexpr std::size_t block_size_min = sizeof(block_header) - sizeof(block_header*);
constexpr std::size_t block_size_max = std::size_t{1} << fl_index_max;
// A pool: its first block's size word, and the sentinel's size word.
constexpr std::size_t pool_overhead = 2 * block_header_overhead;

// A list ends at block_null instead of a null pointer, so linking and unlinking can write to a
// neighbour without testing for one. Bit fl of fl_bitmap is set exactly while sl_bitmap[fl] is not
// 0, and bit sl of that word exactly while blocks[fl][sl] is not block_null.
struct control_t {
  block_header block_null;
  std::uint32_t fl_bitmap;
  std::uint32_t sl_bitmap[fl_index_count];
  block_header* blocks[fl_index_count][sl_index_count];
};

static_assert(sizeof(control_t) == 6536, "control structure layout");
static_assert(block_size_min == 24);
static_assert(small_block_size == 256 && fl_index_count == 25);

// Index of the highest set bit (the value must not be 0).
int fls(std::size_t x) { return static_cast<int>(std::bit_width(x)) - 1; }
int ffs(std::uint32_t x) { return x ? std::countr_zero(x) : -1; }

std::size_t block_size(const block_header* b) { return b->size & ~(block_free_bit | block_prev_free_bit); }
// Keeps the flag bits already in the word. In memory that held no header they are leftovers, so
// whoever creates a block must set both flags afterwards or clear the word first.
void block_set_size(block_header* b, std::size_t size) {
  b->size = size | (b->size & (block_free_bit | block_prev_free_bit));
}
bool block_is_last(const block_header* b) { return block_size(b) == 0; }
bool block_is_free(const block_header* b) { return (b->size & block_free_bit) != 0; }
void block_set_free(block_header* b) { b->size |= block_free_bit; }
void block_set_used(block_header* b) { b->size &= ~block_free_bit; }
bool block_is_prev_free(const block_header* b) { return (b->size & block_prev_free_bit) != 0; }
void block_set_prev_free(block_header* b) { b->size |= block_prev_free_bit; }
void block_set_prev_used(block_header* b) { b->size &= ~block_prev_free_bit; }

block_header* block_from_ptr(const void* ptr) {
  return reinterpret_cast<block_header*>(reinterpret_cast<std::uintptr_t>(ptr) - block_start_offset);
}
void* block_to_ptr(const block_header* b) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(b) + block_start_offset);
}
block_header* offset_to_block(const void* ptr, std::ptrdiff_t offset) {
  return reinterpret_cast<block_header*>(reinterpret_cast<std::intptr_t>(ptr) + offset);
}
// The next header begins 8 bytes before this block's user memory ends, because its prev_phys_block
// field overlaps that tail. With b at 1000 and size 24, user memory is 1016 to 1039, the next
// header is at 1032 and its size word at 1040.
block_header* block_next(const block_header* b) {
  return offset_to_block(block_to_ptr(b), static_cast<std::ptrdiff_t>(block_size(b) - block_header_overhead));
}
block_header* block_link_next(block_header* b) {
  block_header* next = block_next(b);
  next->prev_phys_block = b;
  return next;
}
void block_mark_as_free(block_header* b) {
  block_header* next = block_link_next(b);
  block_set_prev_free(next);
  block_set_free(b);
}
void block_mark_as_used(block_header* b) {
  block_header* next = block_next(b);
  block_set_prev_used(next);
  block_set_used(b);
}

std::uintptr_t align_up(std::uintptr_t x, std::size_t align) { return (x + (align - 1)) & ~(align - 1); }
std::size_t align_down(std::size_t x, std::size_t align) { return x - (x & (align - 1)); }

// The block size for a request: 0 for 0 and for anything that rounds to 2^32
// or more (also when rounding would overflow), at least block_size_min.
std::size_t adjust_request_size(std::size_t size, std::size_t align) {
  if (size == 0 || size > block_size_max) return 0;
  const std::size_t aligned = align_up(size, align);
  if (aligned >= block_size_max) return 0;
  return aligned < block_size_min ? block_size_min : aligned;
}

// Picks the list whose size range contains size. Below 256 the lists are 8 bytes apart: 200 gives
// (0, 25). From 256 on, each power of two is cut into 32 equal ranges: for 1000, fls is 9, 1000 >>
// 4 is 62, the XOR strips the leading bit to leave 30, and 9 - 7 gives (2, 30), the list for 992
// to 1007.
void mapping_insert(std::size_t size, int* fli, int* sli) {
  int fl, sl;
  if (size < small_block_size) {
    fl = 0;
    sl = static_cast<int>(size) / static_cast<int>(small_block_size / sl_index_count);
  } else {
    fl = fls(size);
    sl = static_cast<int>(size >> (fl - static_cast<int>(sl_index_count_log2))) ^ (1 << sl_index_count_log2);
    fl -= static_cast<int>(fl_index_shift - 1);
  }
  *fli = fl;
  *sli = sl;
}

// Rounds up to the next list so that every block of the list found is large
// enough.
void mapping_search(std::size_t size, int* fli, int* sli) {
  // Below 256 a list holds one size only, so no rounding is needed. For 1000 the round is 15, and
  // 1015 maps to (2, 31), where the smallest block is 1008. A free block of exactly 1000 is passed
  // over; that is the price of not walking a list.
  if (size >= small_block_size) {
    const std::size_t round = (std::size_t{1} << (fls(size) - static_cast<int>(sl_index_count_log2))) - 1;
    size += round;
  }
  mapping_insert(size, fli, sli);
}

block_header* search_suitable_block(control_t* control, int* fli, int* sli) {
  int fl = *fli;
  int sl = *sli;
  // Looks first for a list of the same or larger size in this first level, then takes the smallest
  // non-empty list of the next non-empty level. The found indexes are handed back because the
  // caller must unlink the block from that list, not the one it asked for.
  std::uint32_t sl_map = control->sl_bitmap[fl] & (~0u << sl);
  if (!sl_map) {
    const std::uint32_t fl_map = control->fl_bitmap & (~0u << (fl + 1));
    if (!fl_map) return nullptr;
    fl = ffs(fl_map);
    *fli = fl;
    sl_map = control->sl_bitmap[fl];
  }
  sl = ffs(sl_map);
  *sli = sl;
  return control->blocks[fl][sl];
}

void remove_free_block(control_t* control, block_header* b, int fl, int sl) {
  block_header* prev = b->prev_free;
  block_header* next = b->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  if (control->blocks[fl][sl] == b) {
    control->blocks[fl][sl] = next;
    if (next == &control->block_null) {
      control->sl_bitmap[fl] &= ~(1u << sl);
      if (!control->sl_bitmap[fl]) control->fl_bitmap &= ~(1u << fl);
    }
  }
}

void insert_free_block(control_t* control, block_header* b, int fl, int sl) {
  block_header* current = control->blocks[fl][sl];
  b->next_free = current;
  b->prev_free = &control->block_null;
  current->prev_free = b;
  control->blocks[fl][sl] = b;
  control->fl_bitmap |= 1u << fl;
  control->sl_bitmap[fl] |= 1u << sl;
}

// Finds the list from the block's size, so a block's size must not change while it is in a list;
// callers remove first and resize after.
void block_remove(control_t* control, block_header* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  remove_free_block(control, b, fl, sl);
}

void block_insert(control_t* control, block_header* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  insert_free_block(control, b, fl, sl);
}

// The remainder needs its own size word and at least 24 bytes. A block of 104 can be cut for 72:
// 32 + 72 is 104, leaving 104 - 80 = 24.
bool block_can_split(const block_header* b, std::size_t size) { return block_size(b) >= sizeof(block_header) + size; }

// Splits `b` after `size` bytes; the remainder becomes a free block.
block_header* block_split(block_header* b, std::size_t size) {
  // The remainder's previous-block flag is left for the caller to set, since only the caller knows
  // whether b ends up free or used.
  block_header* remaining = offset_to_block(block_to_ptr(b), static_cast<std::ptrdiff_t>(size - block_header_overhead));
  const std::size_t remain_size = block_size(b) - (size + block_header_overhead);
  block_set_size(remaining, remain_size);
  block_set_size(b, size);
  block_mark_as_free(remaining);
  return remaining;
}

// `b` grows by the physically following block `next`.
block_header* block_absorb(block_header* prev, block_header* b) {
  // The absorbed block's size word becomes user memory too: 40 and 24 make 72. Both terms are
  // multiples of 8, so prev's flags are untouched.
  prev->size += block_size(b) + block_header_overhead;
  block_link_next(prev);
  return prev;
}

block_header* block_merge_prev(control_t* control, block_header* b) {
  // prev_phys_block may be read only under this flag; otherwise those bytes are user data of the
  // block before.
  if (block_is_prev_free(b)) {
    block_header* prev = b->prev_phys_block;
    block_remove(control, prev);
    b = block_absorb(prev, b);
  }
  return b;
}

block_header* block_merge_next(control_t* control, block_header* b) {
  block_header* next = block_next(b);
  if (block_is_free(next)) {
    block_remove(control, next);
    b = block_absorb(b, next);
  }
  return b;
}

// b is still free here, so the remainder records a free predecessor and a back pointer;
// block_mark_as_used clears the flag afterwards.
void block_trim_free(control_t* control, block_header* b, std::size_t size) {
  if (block_can_split(b, size)) {
    block_header* remaining = block_split(b, size);
    block_link_next(b);
    block_set_prev_free(remaining);
    block_insert(control, remaining);
  }
}

// b stays in use, so the remainder records a used predecessor. Its own follower may be free and is
// merged first, to keep free blocks from touching.
void block_trim_used(control_t* control, block_header* b, std::size_t size) {
  if (block_can_split(b, size)) {
    block_header* remaining = block_split(b, size);
    block_set_prev_used(remaining);
    remaining = block_merge_next(control, remaining);
    block_insert(control, remaining);
  }
}

block_header* block_trim_free_leading(control_t* control, block_header* b, std::size_t size) {
  block_header* remaining = b;
  if (block_can_split(b, size)) {
    // Shortening the front block by 8 makes room for the new size word, so the remainder's user
    // memory starts exactly size bytes after b's. The front piece goes back to the lists and the
    // remainder is returned for use.
    remaining = block_split(b, size - block_header_overhead);
    block_set_prev_free(remaining);
    block_link_next(b);
    block_insert(control, b);
  }
  return remaining;
}

block_header* block_locate_free(control_t* control, std::size_t size) {
  if (!size) return nullptr;
  int fl = 0, sl = 0;
  mapping_search(size, &fl, &sl);
  // Rounding up can pass the table: 4294967288 plus its round exceeds 2^32 and maps to first level
  // 25, one past the last row.
  if (fl >= static_cast<int>(fl_index_count)) return nullptr;
  block_header* b = search_suitable_block(control, &fl, &sl);
  if (b) remove_free_block(control, b, fl, sl);
  return b;
}

void* block_prepare_used(control_t* control, block_header* b, std::size_t size) {
  if (!b) return nullptr;
  block_trim_free(control, b, size);
  block_mark_as_used(b);
  return block_to_ptr(b);
}

void control_construct(control_t* control) {
  control->block_null.next_free = &control->block_null;
  control->block_null.prev_free = &control->block_null;
  control->fl_bitmap = 0;
  for (unsigned i = 0; i < fl_index_count; ++i) {
    control->sl_bitmap[i] = 0;
    for (unsigned j = 0; j < sl_index_count; ++j) control->blocks[i][j] = &control->block_null;
  }
}

bool is_aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & (align_size - 1)) == 0; }

void default_walker(void* ptr, std::size_t size, int used, void*) {
  std::printf("\t%p %s size: %zx (%p)\n", ptr, used ? "used" : "free", size, static_cast<void*>(block_from_ptr(ptr)));
}

struct integrity_t {
  bool prev_status;
  int status;
};

void integrity_walker(void* ptr, std::size_t size, int, void* user) {
  const block_header* b = block_from_ptr(ptr);
  auto* integrity = static_cast<integrity_t*>(user);
  // prev_status is the free flag of the block visited before; it starts false, so the first block
  // must report a used predecessor. Each mismatch lowers status by one.
  if (integrity->prev_status != block_is_prev_free(b)) --integrity->status;
  if (size != block_size(b)) --integrity->status;
  integrity->prev_status = block_is_free(b);
}

}  // namespace

std::size_t tlsf_size() { return sizeof(control_t); }
std::size_t tlsf_align_size() { return align_size; }
std::size_t tlsf_block_size_min() { return block_size_min; }
std::size_t tlsf_block_size_max() { return block_size_max; }
std::size_t tlsf_pool_overhead() { return pool_overhead; }
std::size_t tlsf_alloc_overhead() { return block_header_overhead; }

std::size_t tlsf_block_size(void* ptr) { return ptr ? block_size(block_from_ptr(ptr)) : 0; }

tlsf_t tlsf_create(void* mem) {
  if (!is_aligned(mem)) {
    std::printf("tlsf_create: Memory must be aligned to %u bytes.\n", static_cast<unsigned>(align_size));
    return nullptr;
  }
  control_construct(static_cast<control_t*>(mem));
  return mem;
}

tlsf_t tlsf_create_with_pool(void* mem, std::size_t bytes) {
  if (bytes < tlsf_size()) {
    // Too small even for the control structure: touch nothing.
    std::printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                static_cast<unsigned>(pool_overhead + block_size_min),
                static_cast<unsigned>((pool_overhead + block_size_max) / 256));
    return nullptr;
  }
  tlsf_t tlsf = tlsf_create(mem);
  tlsf_add_pool(tlsf, static_cast<char*>(mem) + tlsf_size(), bytes - tlsf_size());
  return tlsf;
}

void tlsf_destroy(tlsf_t) {}

pool_t tlsf_get_pool(tlsf_t tlsf) { return static_cast<char*>(tlsf) + tlsf_size(); }

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, std::size_t bytes) {
  if (!is_aligned(mem)) {
    std::printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", static_cast<unsigned>(align_size));
    return nullptr;
  }
  // The test keeps the subtraction from wrapping. Of 1000 bytes, 8 go to the first size word and 8
  // to the sentinel's, leaving one free block of 984.
  const std::size_t pool_bytes = bytes < pool_overhead ? 0 : align_down(bytes - pool_overhead, align_size);
  // A block of 2^32 bytes or more would map past the last first-level list.
  if (pool_bytes < block_size_min || pool_bytes >= block_size_max) {
    std::printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                static_cast<unsigned>(pool_overhead + block_size_min),
                static_cast<unsigned>((pool_overhead + block_size_max) / 256));
    return nullptr;
  }
  if (!tlsf) return nullptr;
  auto* control = static_cast<control_t*>(tlsf);
  // The first block's header starts 8 bytes before the pool: its
  // previous-block field lies outside and is never used.
  block_header* b = offset_to_block(mem, -static_cast<std::ptrdiff_t>(block_header_overhead));
  b->size = 0;
  block_set_size(b, pool_bytes);
  block_set_free(b);
  block_set_prev_used(b);
  block_insert(control, b);
  // The sentinel is a used block of size 0 at the pool's end: walks stop at it and merges cannot
  // pass it.
  block_header* sentinel = block_link_next(b);
  sentinel->size = 0;
  block_set_used(sentinel);
  block_set_prev_free(sentinel);
  return mem;
}

// Removes a pool only when it is a single free block followed by the sentinel. This merely unlinks
// the block; the memory stays the caller's.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool) {
  if (!tlsf || !pool) return;
  auto* control = static_cast<control_t*>(tlsf);
  block_header* b = offset_to_block(pool, -static_cast<std::ptrdiff_t>(block_header_overhead));
  if (!block_is_free(b) || !block_is_last(block_next(b))) return;  // the pool is in use
  int fl = 0, sl = 0;
  mapping_insert(block_size(b), &fl, &sl);
  remove_free_block(control, b, fl, sl);
}

void* tlsf_malloc(tlsf_t tlsf, std::size_t size) {
  if (!tlsf) return nullptr;
  auto* control = static_cast<control_t*>(tlsf);
  const std::size_t adjust = adjust_request_size(size, align_size);
  block_header* b = block_locate_free(control, adjust);
  return block_prepare_used(control, b, adjust);
}

void* tlsf_memalign(tlsf_t tlsf, std::size_t align, std::size_t size) {
  if (!tlsf || align == 0 || !std::has_single_bit(align)) return nullptr;
  auto* control = static_cast<control_t*>(tlsf);
  const std::size_t adjust = adjust_request_size(size, align_size);
  // Room for the request, the alignment and a free block in front of it.
  constexpr std::size_t gap_minimum = sizeof(block_header);
  std::size_t aligned_size = adjust;
  if (adjust && align > align_size) {
    if (align >= block_size_max) return nullptr;
    aligned_size = adjust_request_size(adjust + align + gap_minimum, align);
    if (!aligned_size) return nullptr;
  }
  block_header* b = block_locate_free(control, aligned_size);
  if (b) {
    void* ptr = block_to_ptr(b);
    auto aligned = align_up(reinterpret_cast<std::uintptr_t>(ptr), align);
    std::size_t gap = aligned - reinterpret_cast<std::uintptr_t>(ptr);
    // A gap in front must be large enough to be a free block of its own. With alignment 64 and a
    // gap of 24, 8 bytes are missing, so the address moves on by 64 and the gap becomes 88.
    if (gap && gap < gap_minimum) {
      const std::size_t gap_remain = gap_minimum - gap;
      const std::size_t offset = gap_remain > align ? gap_remain : align;
      aligned = align_up(aligned + offset, align);
      gap = aligned - reinterpret_cast<std::uintptr_t>(ptr);
    }
    if (gap) b = block_trim_free_leading(control, b, gap);
  }
  return block_prepare_used(control, b, adjust);
}

void tlsf_free(tlsf_t tlsf, void* ptr) {
  if (!ptr || !tlsf) return;
  auto* control = static_cast<control_t*>(tlsf);
  block_header* b = block_from_ptr(ptr);
  // Order matters: marking first sets the back pointer and flag for the following block, merging
  // then fixes the final size, and only that size selects the right list.
  block_mark_as_free(b);
  b = block_merge_prev(control, b);
  b = block_merge_next(control, b);
  block_insert(control, b);
}

void* tlsf_realloc(tlsf_t tlsf, void* ptr, std::size_t size) {
  if (ptr && size == 0) {
    tlsf_free(tlsf, ptr);
    return nullptr;
  }
  if (!ptr) return tlsf_malloc(tlsf, size);
  if (!tlsf) return nullptr;
  auto* control = static_cast<control_t*>(tlsf);
  const std::size_t adjust = adjust_request_size(size, align_size);
  // A size that cannot be served at all: the block stays as it is.
  if (!adjust) return nullptr;

  block_header* b = block_from_ptr(ptr);
  block_header* next = block_next(b);
  const std::size_t cursize = block_size(b);
  // Example: 104 in use with a free neighbour of 56 gives 168, so growing to 160 happens in place.
  // The sum counts only when next is free.
  const std::size_t combined = cursize + block_size(next) + block_header_overhead;
  if (adjust > cursize && (!block_is_free(next) || adjust > combined)) {
    void* p = tlsf_malloc(tlsf, size);
    if (p) {
      std::memcpy(p, ptr, cursize < size ? cursize : size);
      tlsf_free(tlsf, ptr);
    }
    return p;
  }
  if (adjust > cursize) {
    // The block after the absorbed one still says its predecessor is free; block_mark_as_used
    // corrects that.
    block_merge_next(control, b);
    block_mark_as_used(b);
  }
  block_trim_used(control, b, adjust);
  return ptr;
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user) {
  if (!pool) return;
  tlsf_walker w = walker ? walker : default_walker;
  block_header* b = offset_to_block(pool, -static_cast<std::ptrdiff_t>(block_header_overhead));
  while (b && !block_is_last(b)) {
    w(block_to_ptr(b), block_size(b), !block_is_free(b), user);
    // The next address is computed after the walker returns, so a walker must not change the
    // pool's blocks.
    b = block_next(b);
  }
}

// Returns 0 when it finds no violation, otherwise minus the number found. It follows only the free
// lists; tlsf_check_pool goes over the used blocks as well.
int tlsf_check(tlsf_t tlsf) {
  if (!tlsf) return 0;
  auto* control = static_cast<control_t*>(tlsf);
  int status = 0;
  for (int i = 0; i < static_cast<int>(fl_index_count); ++i) {
    for (int j = 0; j < static_cast<int>(sl_index_count); ++j) {
      const std::uint32_t fl_map = control->fl_bitmap & (1u << i);
      const std::uint32_t sl_list = control->sl_bitmap[i];
      const std::uint32_t sl_map = sl_list & (1u << j);
      const block_header* b = control->blocks[i][j];
      if (!fl_map && sl_map) --status;
      if (!sl_map) {
        if (b != &control->block_null) --status;
        continue;
      }
      if (!sl_list) --status;
      if (b == &control->block_null) --status;
      while (b != &control->block_null) {
        if (!block_is_free(b)) --status;
        if (block_is_prev_free(b)) --status;
        const block_header* next = block_next(b);
        if (block_is_free(next)) --status;
        if (!block_is_prev_free(next)) --status;
        if (block_size(b) < block_size_min) --status;
        int fli = 0, sli = 0;
        mapping_insert(block_size(b), &fli, &sli);
        if (fli != i || sli != j) --status;
        b = b->next_free;
      }
    }
  }
  return status;
}

int tlsf_check_pool(pool_t pool) {
  integrity_t integrity{false, 0};
  tlsf_walk_pool(pool, integrity_walker, &integrity);
  return integrity.status;
}

}  // namespace yq
