#pragma once
// Interned strings.
//
// A yq::symbol is one pointer to an immutable node of a process-wide table.
// Every distinct text has exactly one node, so two symbols are equal exactly
// when their texts are equal; copying, comparing and hashing a symbol never
// touch the text. Nodes live for the whole process: the table and its arena
// are never torn down, so symbols stay valid during static initialisation and
// during static destruction alike.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>

namespace yq {

namespace detail {

// One interned text. Made once under the table mutex, never changed after it
// is linked, never freed. One node per cache line.
struct alignas(64) symbol_node {
  // Next node of the same bucket; null at the end of the bucket's list.
  symbol_node* next = nullptr;
  // Index 0: owned copy in the symbol arena. Index 1: borrowed text of static
  // storage duration.
  std::variant<std::pmr::string, std::string_view> text;
  // CityHash64 of the text, computed when the node was made.
  std::uint64_t hash = 0;

  std::string_view view() const noexcept {
    if (const auto* owned = std::get_if<0>(&text)) return std::string_view(*owned);
    return *std::get_if<1>(&text);
  }
};

}  // namespace detail

class symbol {
 public:
  // The empty symbol.
  symbol();
  // A null pointer gives the empty symbol; otherwise interns the characters up
  // to the terminating NUL.
  symbol(const char* text);
  symbol(const std::string& text);
  symbol(std::string_view text);

  // The symbol of `text`; a new text gets a node with an owned copy.
  static symbol intern(std::string_view text);
  // As intern(), but a new node borrows the caller's characters, which must
  // stay alive for the life of the process (string literals, static arrays).
  // A text already interned keeps its first node, whichever way it was made.
  static symbol intern_static(std::string_view text);
  // The symbol of the empty text.
  static symbol empty_symbol();
  // Number of distinct texts interned so far.
  static std::size_t count();

  // CityHash64 of the text, as stored in the node.
  std::uint64_t hash() const noexcept { return node_->hash; }
  std::string_view view() const noexcept { return node_->view(); }
  // Pointer to the first character. For an owned text it is NUL-terminated;
  // for a borrowed text it is the pointer the caller gave (NUL-terminated when
  // the caller's text was, e.g. a string literal).
  const char* c_str() const noexcept { return node_->view().data(); }
  std::size_t size() const noexcept { return node_->view().size(); }
  bool empty() const noexcept { return node_->view().empty(); }
  explicit operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  // True when the text is held as a borrowed view (made by intern_static).
  bool is_borrowed() const noexcept { return node_->text.index() == 1; }
  const detail::symbol_node* node() const noexcept { return node_; }

  // Identity comparison: same node, same text.
  friend bool operator==(symbol a, symbol b) noexcept { return a.node_ == b.node_; }
  // Ordering by node address: neither alphabetical nor stable across runs.
  friend bool operator<(symbol a, symbol b) noexcept { return std::less<const void*>()(a.node_, b.node_); }
  friend bool operator>(symbol a, symbol b) noexcept { return b < a; }
  friend bool operator<=(symbol a, symbol b) noexcept { return !(b < a); }
  friend bool operator>=(symbol a, symbol b) noexcept { return !(a < b); }

  // Text comparison with a C string: lengths first, then bytes. A null
  // pointer compares like the empty text.
  friend bool operator==(symbol a, const char* s) noexcept;

 private:
  explicit symbol(const detail::symbol_node* n) noexcept : node_(n) {}
  const detail::symbol_node* node_;
};

// Inserts the text as a std::string_view insertion does (width and fill).
std::ostream& operator<<(std::ostream& os, symbol s);

// Hash functor for unordered containers keyed by symbols.
struct symbol_hash {
  std::size_t operator()(symbol s) const noexcept { return static_cast<std::size_t>(s.hash()); }
};

}  // namespace yq

template <>
struct std::hash<yq::symbol> {
  std::size_t operator()(yq::symbol s) const noexcept { return static_cast<std::size_t>(s.hash()); }
};
