#pragma once
// A non-owning view of text: a pointer to the first code unit and a 64-bit
// count of code units. The library's text functions take UTF-8 text as a
// CharSequence<char>. A view made from a std::basic_string or a C string has a
// NUL unit right after its viewed units; one made from a pointer and a count
// need not.
#include <cstdint>
#include <string>
#include <string_view>

namespace YQ::GP {

template <class Unit>
struct CharSequence {
  const Unit* data = nullptr;
  std::uint64_t size = 0;

  constexpr CharSequence() noexcept = default;
  constexpr CharSequence(const Unit* p, std::uint64_t n) noexcept : data(p), size(p != nullptr ? n : 0) {}
  // A NUL-terminated text; null is an empty view.
  constexpr CharSequence(const Unit* terminated) noexcept
      : data(terminated), size(terminated != nullptr ? std::char_traits<Unit>::length(terminated) : 0) {}
  CharSequence(const std::basic_string<Unit>& s) noexcept : data(s.data()), size(s.size()) {}
  constexpr explicit CharSequence(std::basic_string_view<Unit> v) noexcept : data(v.data()), size(v.size()) {}

  constexpr bool empty() const noexcept { return size == 0; }
  constexpr std::basic_string_view<Unit> view() const noexcept {
    return data != nullptr ? std::basic_string_view<Unit>(data, static_cast<std::size_t>(size))
                           : std::basic_string_view<Unit>();
  }
};

}  // namespace YQ::GP
