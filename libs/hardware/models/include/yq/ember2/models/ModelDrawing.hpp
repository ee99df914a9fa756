#pragma once
// How the service-client models draw a picture on their screens: each
// turns a rectangle of the picture into the bytes its screens take and
// sends them in one display-region message ('dsD') to the hardware service.
//
// Every drawing first needs the connection and the claim flag; the result
// is true only when the service answers "true". A region (or the full
// screen without one) is aligned to the screens' units, then clipped to the
// screen (for the two-half models, to the half of its display); what is
// then empty or reaches outside the picture is not drawn (false, nothing
// sent).
//
// The display painters that frame, fill, underline or write text on these
// screens are not part of the models.
#include <cstdint>
#include <string_view>

#include "yq/ember2/Controller.hpp"
#include "yq/ember2/PixelFormat.hpp"
#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2::Models {

enum class Drawing : std::uint8_t {
  Unknown,
  // The bulk frame stream through Controller::sendDisplayRegion, in the
  // model's pixel format (the colour screens).
  ColourStream,
  // The evaluation board's frame stream: display word 0x10000000, the end
  // command for display 0.
  EvalBoardStream,
  // 1-bit column pages, lit where the channel's top bit is 0.
  PagesInverted,
  // 1-bit column pages of a 128 x 64 screen region, lit where the top bit
  // is 0 (inverted) or 1.
  PageRegionInverted,
  PageRegion,
  // 1-bit rows of two 256-wide screens side by side, lit where the top bit
  // is 0; x and width in bytes of 8 pixels.
  RowHalves,
  // Grey levels, three pixels in two bytes, of two 255-wide screens.
  GreyHalves,
  // A segment panel written otherwise: pictures are not drawn.
  Refused,
};

struct DrawingRule {
  Drawing kind = Drawing::Unknown;
  std::int32_t width = 0;  // one screen (one half)
  std::int32_t height = 0;
  // The display index is in the display word of the page messages.
  bool displayInWord = false;
};

// The drawing of the service-client model of this name.
constexpr DrawingRule drawingRuleOf(std::string_view name) {
  struct Entry {
    std::string_view name;
    DrawingRule rule;
  };
  constexpr Entry kRules[] = {
      {"Veltra Ductor R69", {Drawing::ColourStream, 480, 272}},
      {"Veltra Ductor R90", {Drawing::ColourStream, 480, 272}},
      {"SmartFusion2 Eval", {Drawing::ColourStream, 480, 272}},
      {"Ostra Ductor TQ6", {Drawing::ColourStream, 480, 272}},
      {"Pulsa MK3", {Drawing::ColourStream, 480, 272}},
      {"Pulsa Plus", {Drawing::ColourStream, 480, 272}},
      {"Pulsa Studio", {Drawing::ColourStream, 480, 272}},
      {"Veltra Ductor L5", {Drawing::ColourStream, 480, 272}},
      {"Veltra Ductor R60 MK3", {Drawing::ColourStream, 320, 240}},
      {"Display Eval Board", {Drawing::EvalBoardStream, 800, 480}},
      {"Veltra Ductor N6 MK3", {Drawing::PagesInverted, 128, 64, true}},
      {"Ostra Ductor U", {Drawing::PagesInverted, 128, 32}},
      {"Ostra Ductor HV", {Drawing::PagesInverted, 128, 32}},
      {"Pulsa Minta MK3", {Drawing::PagesInverted, 128, 32}},
      {"Pulsa Minta MK1", {Drawing::PageRegionInverted, 128, 64}},
      {"Pulsa Minta MK2", {Drawing::PageRegionInverted, 128, 64}},
      {"TESSEL", {Drawing::PageRegion, 128, 64}},
      {"Pulsa MK2", {Drawing::RowHalves, 256, 64}},
      {"Pulsa MK1", {Drawing::GreyHalves, 255, 64}},
      {"Ostra Ductor TQ5", {Drawing::Refused, 0, 0}},
  };
  for (const Entry& e : kRules)
    if (e.name == name) return e.rule;
  return {};
}

// drawPicture of a model drawing by `rule` in `format` (the colour models:
// drawChangedPicture without a previous picture; the channel is dropped).
bool drawModelPicture(Controller& controller, const DrawingRule& rule, PixelFormat format, std::uint32_t display,
                      const UIA::Picture& picture, std::uint32_t channel, const UIA::Rect* region);
// The colour stream of drawChangedPicture: the aligned, clipped region
// (the full screen without one) against `previous` as the run-length
// reference.
bool drawColourStream(Controller& controller, const DrawingRule& rule, PixelFormat format, std::uint32_t display,
                      const UIA::Picture& picture, const UIA::Rect* region, const UIA::Picture* previous);

}  // namespace YQ::Ember2::Models
