#pragma once
// Cropping text to a pixel width in a font, and the process-wide cropper of
// display labels.
//
// The general library's cropper decides by its mode where to cut and where
// the ellipsis goes; this one measures with a Font (textWidth, and fitLength
// in its whole-characters mode). Labels come from outside: the text is first
// made valid UTF-8 by the general library's sanitising conversion (bytes
// that are not UTF-8 are dropped), so cropping never raises on malformed
// text.
#include <cstdint>
#include <string>

#include "yq/gp/text/CharSequence.hpp"
#include "yq/gp/text/StringCropper.hpp"

namespace YQ::UIA {

class Font;

class StringCropper : public YQ::GP::StringCropper {
 public:
  StringCropper() = default;
  StringCropper(std::int32_t mode, YQ::GP::CharSequence<char> ellipsis) : YQ::GP::StringCropper(mode, ellipsis) {}

  // The text, sanitised, fitted to the width in the font by the mode.
  std::string cropString(YQ::GP::CharSequence<char> text, const Font& font, std::int32_t width) const;
  using YQ::GP::StringCropper::cropString;
};

// The cropper of display labels: mode End, ellipsis "." (a text that fits
// stays; otherwise whole characters plus "." that fit). Built by
// initDisplayStringCropper during static initialisation (or on first use
// before that) and destroyed at exit.
StringCropper& displayStringCropper();
StringCropper& initDisplayStringCropper();

}  // namespace YQ::UIA
