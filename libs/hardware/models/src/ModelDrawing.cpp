/*
 * Draws a picture, or a region of it, on a model's display in the encoding its drawing rule names.
 * The drawing paths share one order: check that the controller is reachable, align the region to
 * what the encoding can address, clip it to the screen, and refuse it if the rest reaches outside
 * the picture. The colour stream is then handed to the controller, while the other paths allocate
 * a display message, encode the pixels into it and send it. A false result covers refusals as well
 * as failed sends.
 */
#include "yq/ember2/models/ModelDrawing.hpp"

#include <cstdint>

#include "yq/ember2/Message.hpp"

namespace YQ::Ember2::Models {
namespace {

using UIA::Rect;

bool gateOpen(const Controller& c) { return c.isConnected() && c.deviceAvailable(); }

// The picture's pixels in drawing coordinates (its origin included), or
// from (0, 0) for the encoders that address it without the origin.
Rect pictureArea(const UIA::Picture& p, bool withOrigin) {
  const UIA::Point o = withOrigin ? p.origin() : UIA::Point{};
  return Rect{-o.x, -o.y, p.width() - o.x, p.height() - o.y};
}

// `r` clipped to `screen`; false when nothing is left or the rest reaches
// outside `area`.
bool clip(Rect& r, const Rect& screen, const Rect& area) { return r.intersect(screen) && area.contains(r); }

// The remainder takes the sign of `v`, so negative values need the extra step down: with n = 8, 13
// gives 8 and -5 gives -8.
std::int32_t floorTo(std::int32_t v, std::int32_t n) {
  const std::int32_t m = v % n;
  return m < 0 ? v - m - n : v - m;
}
// Here only a positive remainder needs the extra step: with n = 8, 13 gives 16 and -5 gives 0.
std::int32_t ceilTo(std::int32_t v, std::int32_t n) {
  const std::int32_t m = v % n;
  return m > 0 ? v - m + n : v - m;
}

// The reply is read from the same message after sending, so success needs both a completed send
// and a true answer.
bool sendRegion(Controller& c, DisplayRegion& region) { return c.send(region.message) && replyIsTrue(region.message); }

RegionRect regionRect(const Rect& r) { return RegionRect{r.left, r.top, r.right, r.bottom}; }

bool evalBoardStream(Controller& c, const DrawingRule& rule, PixelFormat format, std::uint32_t display,
                     const UIA::Picture& picture, const Rect* region) {
  if (!gateOpen(c)) return false;
  Rect r{0, 0, rule.width, rule.height};
  if (region) {
    r = *region;
    // Aligning comes before the clip, so that pixels it may add are checked against the screen and
    // the picture too.
    alignRectToPixelFormat(r, format);
  }
  if (!clip(r, Rect{0, 0, rule.width, rule.height}, pictureArea(picture, true))) return false;
  const std::uint32_t width = std::uint32_t(r.right - r.left), height = std::uint32_t(r.bottom - r.top);
  // Two bytes per pixel plus 80 spare: an 8 by 8 region reserves 208 bytes, of which the encoder
  // may fill 184.
  const std::uint32_t n = width * height * 2 + 80;  // at most a screen's worth
  DisplayRegion message = allocDisplayRegion(0x10000000, regionRect(r), n);
  const std::uint32_t length =
      writeBulkFrame(message.data, std::uint8_t(display), format, picture, r.left, r.top, width, height, n - 24, 0);
  if (length == 0) return false;
  // The buffer was allocated for the largest case, so the message is cut to the length actually
  // written before it is sent.
  setDataSize(message.message, length);
  return sendRegion(c, message);
}

bool pages(Controller& c, const DrawingRule& rule, std::uint32_t display, const UIA::Picture& picture,
           std::uint32_t channel, const Rect* region) {
  if (!gateOpen(c)) return false;
  const Rect screen{0, 0, rule.width, rule.height};
  Rect r = screen;
  if (rule.kind == Drawing::PagesInverted) {
    if (region) {
      r = *region;
      alignRectToPixelFormat(r, PixelFormats::MonoColumns);
    }
  } else {
    if (region) r = *region;
    std::uint32_t count = 0;
    // Unlike the branch above, this one aligns the full screen as well when no region is given.
    alignRegionToPages(r, count);
  }
  if (!clip(r, screen, pictureArea(picture, true))) return false;
  // One bit per pixel: 128 columns by 64 rows take 1024 bytes.
  const std::uint32_t bytes = std::uint32_t(r.bottom - r.top) * std::uint32_t(r.right - r.left) / 8;
  const std::uint32_t word = 0x10000000u | (rule.displayInWord ? display : 0u);
  DisplayRegion message = allocDisplayRegion(word, regionRect(r), bytes);
  if (rule.kind == Drawing::PageRegion)
    encodeMonoPages(picture, channel, r, message.data);
  else
    encodeMonoPagesInverted(picture, channel, r, message.data);
  return sendRegion(c, message);
}

// The screen of `display` of a two-half model in picture columns: display
// 1 shows the right half of a double-width picture when the region reaches
// into it, otherwise the columns from 0 like display 0.
Rect halfOf(const DrawingRule& rule, std::uint32_t display, const Rect& r) {
  // With a width of 128, a region over columns 120 to 136 is later clipped to 128 to 136 for
  // display 1, and to 120 to 128 for display 0.
  if (display == 1 && r.right > rule.width) return Rect{rule.width, 0, 2 * rule.width, rule.height};
  return Rect{0, 0, rule.width, rule.height};
}

bool rowHalves(Controller& c, const DrawingRule& rule, std::uint32_t display, const UIA::Picture& picture,
               std::uint32_t channel, const Rect* region) {
  if (!gateOpen(c)) return false;
  Rect r;
  if (region) {
    r = *region;
    // Eight pixels share a byte in a row, so the columns are widened to whole bytes; the rows need
    // no alignment.
    r.left = floorTo(r.left, 8);
    r.right = ceilTo(r.right, 8);
  } else if (display == 1 && picture.width() > rule.width) {
    // Being wider than one screen is enough to choose the right half, but the area check below
    // still refuses a picture that does not cover all of it.
    r = Rect{rule.width, 0, 2 * rule.width, rule.height};
  } else {
    r = Rect{0, 0, rule.width, rule.height};
  }
  const Rect screen = halfOf(rule, display, r);
  if (!clip(r, screen, pictureArea(picture, true))) return false;
  const std::uint32_t bytes = std::uint32_t(r.bottom - r.top) * std::uint32_t(r.right - r.left) / 8;
  // The encoder takes picture columns, while the message takes byte columns within the half. With
  // a width of 128, columns 136 to 152 of the right half become 1 to 3.
  Rect m = r;
  m.left = (m.left - screen.left) >> 3;
  m.right = (m.right - screen.left) >> 3;
  DisplayRegion message = allocDisplayRegion(display, regionRect(m), bytes);
  encodeMonoRowsInverted(picture, channel, r, message.data);
  return sendRegion(c, message);
}

bool greyHalves(Controller& c, const DrawingRule& rule, std::uint32_t display, const UIA::Picture& picture,
                std::uint32_t channel, const Rect* region) {
  if (!gateOpen(c)) return false;
  Rect r;
  if (region) {
    r = *region;
    r.left = floorTo(r.left, 3);
    r.right = ceilTo(r.right, 3);
    // A region of one three-pixel group is widened to two, to the right where there is room and
    // otherwise to the left. On display 0 with a width of 240, columns 9 to 12 become 9 to 15, and
    // 237 to 240 become 234 to 240.
    if (r.right - r.left < 6) {
      const std::int32_t limit = display == 1 ? picture.width() - 3 : rule.width - 3;
      if (r.right < limit)
        r.right += 3;
      else
        r.left -= 3;
    }
  } else if (display == 1 && picture.width() > rule.width) {
    r = Rect{rule.width, 0, 2 * rule.width, rule.height};
  } else {
    r = Rect{0, 0, rule.width, rule.height};
  }
  const Rect screen = halfOf(rule, display, r);
  if (!clip(r, screen, pictureArea(picture, false))) return false;
  // Three pixels take two bytes, so a row of six needs four. Clipping comes after the rounding, so
  // a screen width divisible by 3 keeps this division exact.
  const std::uint32_t bytes = std::uint32_t(r.bottom - r.top) * std::uint32_t(r.right - r.left) * 2 / 3;
  Rect m = r;
  // Only the message's columns become relative to the half, here in pixels; the encoder below
  // still reads from `r` in picture columns.
  m.left -= screen.left;
  m.right -= screen.left;
  DisplayRegion message = allocDisplayRegion(0x10000000u | display, regionRect(m), bytes);
  encodeGreyPixels(1, picture, channel, r, message.data);
  return sendRegion(c, message);
}

}  // namespace

bool drawColourStream(Controller& controller, const DrawingRule& rule, PixelFormat format, std::uint32_t display,
                      const UIA::Picture& picture, const UIA::Rect* region, const UIA::Picture* previous) {
  // The display number is narrowed to one byte for the send, so larger values are refused instead
  // of wrapping to another display.
  if (!gateOpen(controller) || display > 0xFF) return false;
  Rect r{0, 0, rule.width, rule.height};
  if (region) {
    r = *region;
    alignRectToPixelFormat(r, format);
  }
  if (!clip(r, Rect{0, 0, rule.width, rule.height}, pictureArea(picture, true))) return false;
  return controller.sendDisplayRegion(std::uint8_t(display), format, picture, r, previous);
}

bool drawModelPicture(Controller& controller, const DrawingRule& rule, PixelFormat format, std::uint32_t display,
                      const UIA::Picture& picture, std::uint32_t channel, const UIA::Rect* region) {
  // The colour kinds ignore `channel`, and no previous picture is passed from here; a caller that
  // has one uses drawColourStream directly. Unknown and refused kinds return false with nothing
  // sent.
  switch (rule.kind) {
    case Drawing::ColourStream:
      return drawColourStream(controller, rule, format, display, picture, region, nullptr);
    case Drawing::EvalBoardStream:
      return evalBoardStream(controller, rule, format, display, picture, region);
    case Drawing::PagesInverted:
    case Drawing::PageRegionInverted:
    case Drawing::PageRegion:
      return pages(controller, rule, display, picture, channel, region);
    case Drawing::RowHalves:
      return rowHalves(controller, rule, display, picture, channel, region);
    case Drawing::GreyHalves:
      return greyHalves(controller, rule, display, picture, channel, region);
    case Drawing::Unknown:
    case Drawing::Refused:
      break;
  }
  return false;
}

}  // namespace YQ::Ember2::Models
