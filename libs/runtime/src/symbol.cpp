#include "yq/symbol.hpp"

#include <cstring>
#include <memory_resource>
#include <mutex>
#include <new>
#include <ostream>

#include "yq/cityhash.hpp"

namespace yq {
namespace detail {
namespace {

constexpr std::size_t bucket_count = 4096;
constexpr std::size_t first_arena_buffer_size = 73728;

static_assert(sizeof(symbol_node) == 64, "a symbol node fills exactly one cache line");
static_assert(alignof(symbol_node) == 64);

// Storage for an object that is built on first use and never destroyed, so
// that it outlives every static destructor that may still use symbols.
template <typename T>
struct immortal {
  alignas(T) unsigned char bytes[sizeof(T)];
  template <typename... Args>
  T* make(Args&&... args) {
    return ::new (static_cast<void*>(bytes)) T(std::forward<Args>(args)...);
  }
};

// Holds every node and every owned text. Used only under the table mutex.
std::pmr::monotonic_buffer_resource& symbol_arena() {
  alignas(std::max_align_t) static unsigned char first_buffer[first_arena_buffer_size];
  static immortal<std::pmr::monotonic_buffer_resource> storage;
  static std::pmr::monotonic_buffer_resource* const arena =
      storage.make(first_buffer, sizeof first_buffer, std::pmr::get_default_resource());
  return *arena;
}

struct symbol_table {
  std::mutex mutex;
  // Bucket lists are null-terminated; new nodes go to the front.
  symbol_node* buckets[bucket_count] = {};

  static symbol_table& get() {
    // The arena is made first, so it is there for the table's whole life.
    symbol_arena();
    static immortal<symbol_table> storage;
    static symbol_table* const table = storage.make();
    return *table;
  }

  static std::size_t bucket_of(std::uint64_t h) noexcept { return static_cast<std::size_t>(h & (bucket_count - 1)); }

  const symbol_node* find(std::size_t bucket, std::uint64_t h, std::string_view text) const noexcept {
    for (const symbol_node* n = buckets[bucket]; n != nullptr; n = n->next) {
      // Equal texts have equal hashes, so the hash only skips work.
      if (n->hash != h) continue;
      const std::string_view t = n->view();
      if (t.size() == text.size() && (t.empty() || std::memcmp(t.data(), text.data(), t.size()) == 0)) return n;
    }
    return nullptr;
  }

  const symbol_node* intern(std::string_view text, bool borrow) {
    const std::uint64_t h = city::CityHash64(text.data(), text.size());
    const std::size_t bucket = bucket_of(h);
    std::lock_guard<std::mutex> lock(mutex);
    if (const symbol_node* found = find(bucket, h, text)) return found;

    auto& arena = symbol_arena();
    // Memory of a node whose construction throws stays in the arena; the
    // bucket is untouched.
    void* mem = arena.allocate(sizeof(symbol_node), alignof(symbol_node));
    symbol_node* node = ::new (mem) symbol_node();
    if (borrow) {
      node->text.emplace<1>(text);
    } else {
      node->text.emplace<0>(text.data(), text.size(), std::pmr::polymorphic_allocator<char>(&arena));
    }
    node->hash = h;
    node->next = buckets[bucket];
    buckets[bucket] = node;
    return node;
  }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const symbol_node* head : buckets)
      for (const symbol_node* p = head; p != nullptr; p = p->next) ++n;
    return n;
  }
};

}  // namespace
}  // namespace detail

symbol symbol::intern(std::string_view text) {
  // The empty text always has the borrowed node of empty_symbol().
  if (text.empty()) return empty_symbol();
  return symbol(detail::symbol_table::get().intern(text, false));
}

symbol symbol::intern_static(std::string_view text) {
  // A null view borrows a literal instead, so c_str() never answers null.
  if (text.data() == nullptr) text = std::string_view("", 0);
  return symbol(detail::symbol_table::get().intern(text, true));
}

symbol symbol::empty_symbol() {
  static const symbol empty = intern_static("");
  return empty;
}

std::size_t symbol::count() { return detail::symbol_table::get().count(); }

symbol::symbol() : node_(empty_symbol().node_) {}

symbol::symbol(const char* text)
    : node_(text == nullptr ? empty_symbol().node_ : intern(std::string_view(text)).node_) {}

symbol::symbol(const std::string& text) : node_(intern(std::string_view(text)).node_) {}

symbol::symbol(std::string_view text) : node_(intern(text).node_) {}

bool operator==(symbol a, const char* s) noexcept {
  const std::string_view t = a.view();
  const std::size_t n = s == nullptr ? 0 : std::strlen(s);
  return n == t.size() && (n == 0 || std::memcmp(t.data(), s, n) == 0);
}

std::ostream& operator<<(std::ostream& os, symbol s) { return os << s.view(); }

}  // namespace yq
