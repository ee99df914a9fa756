// Walks arbitrary bytes as UTF-8 and as UTF-16 text in every mode, counts,
// compares and normalises them, and checks that every walk stays inside the
// text, always ends, and that the conversions give well-formed results.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text_fold.hpp"
#include "platform/utf.hpp"
#include "yq/unicode.hpp"

namespace {

using namespace yq::unicode;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename Iterator, typename Char>
void walk_bounded(const Char* begin, const Char* end, character_mode mode) {
  Iterator it(begin, end, mode);
  const Iterator stop(end, end, mode);
  std::size_t steps = 0;
  while (!(it == stop)) {
    check(it.position() >= begin && it.position() <= end);
    check((*it)[4] == 0);
    ++it;
    // Every step moves forward or ends the walk.
    check(++steps <= static_cast<std::size_t>(end - begin) + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy without a terminator: any read past it is a sanitizer report.
  auto bytes = std::make_unique<char[]>(size ? size : 1);
  if (size) std::memcpy(bytes.get(), data, size);
  const std::string_view text(bytes.get(), size);

  for (auto mode : {character_mode::code_point, character_mode::composed, character_mode::decomposed})
    walk_bounded<utf8_character_iterator>(text.data(), text.data() + text.size(), mode);
  check(character_count(text) <= text.size());
  check(equal_composed(text, text));
  (void)is_precomposed(text);
  if (platform::utf::valid_utf8(text)) {
    const std::string nfc = to_nfc(std::string(text));
    const std::string nfd = to_nfd(std::string(text));
    check(platform::utf::valid_utf8(nfc) && platform::utf::valid_utf8(nfd));
    check(to_nfc(nfc) == nfc && to_nfd(nfd) == nfd && to_nfc(nfd) == nfc);
  }

  const std::size_t units = size / 2;
  auto wide = std::make_unique<char16_t[]>(units ? units : 1);
  if (units) std::memcpy(wide.get(), data, units * 2);
  const std::u16string_view wide_text(wide.get(), units);
  for (auto mode : {character_mode::code_point, character_mode::composed, character_mode::decomposed})
    walk_bounded<utf16_character_iterator>(wide_text.data(), wide_text.data() + wide_text.size(), mode);
  check(character_count(wide_text) <= wide_text.size());
  check(equal_composed(wide_text, wide_text));
  (void)is_precomposed(wide_text);
  check(platform::utf::valid_utf8(to_utf8(wide_text)));

  char16_t folded[8];
  for (auto form : {platform::FoldForm::precomposed, platform::FoldForm::composite}) {
    const std::size_t n = platform::fold_string(form, wide_text.substr(0, 4), folded);
    check(n <= 8);
  }
  return 0;
}
