#include "yq/uia/StringCropper.hpp"

#include "yq/gp/text/TextConversions.hpp"
#include "yq/uia/Font.hpp"

namespace YQ::UIA {

std::string StringCropper::cropString(YQ::GP::CharSequence<char> text, const Font& font, std::int32_t width) const {
  // The base walks code points strictly: it is handed a valid copy.
  const std::string valid = YQ::GP::toUtf8String(text.data, static_cast<std::size_t>(text.size));
  return YQ::GP::StringCropper::cropString(
      valid, width, [&font](const char* s) { return font.textWidth(s, -1); },
      [&font](const char* s, std::int32_t w) { return font.fitLength(s, w, Font::FitWhole); });
}

StringCropper& initDisplayStringCropper() {
  static StringCropper cropper(YQ::GP::StringCropper::End, ".");
  return cropper;
}

StringCropper& displayStringCropper() { return initDisplayStringCropper(); }

namespace {
// Built during static initialisation.
[[maybe_unused]] const StringCropper& builtAtStart = initDisplayStringCropper();
}  // namespace

}  // namespace YQ::UIA
