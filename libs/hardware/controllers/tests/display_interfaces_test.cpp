/*
 * Checks three things: how changed pictures are narrowed to a rectangle, how digits become segment
 * bytes and LED levels, and which messages a connected client sends for its displays. The first
 * two parts run on small recording models in memory. The client part runs DisplayClient against a
 * simulated service: a test connects, claims the device where sending needs it, calls the client,
 * then reads what reached the request port. Region messages are also decoded by a simulated
 * screen, so the pixels are compared as well as the header words.
 */
#include "yq/ember2/DisplayInterfaces.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/display_frames.hpp"
#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "support/controller_test_support.hpp"
#include "yq/ember2/LEDs.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/PixelFormat.hpp"

namespace YQ::Ember2 {
namespace {

using controller_test::Bytes;
using controller_test::SpyListener;
using controller_test::Wire;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimRecord;
using platform::SimReply;
using UIA::Picture;
using UIA::Rect;

// The word for true in notifications, replies and requests here. PropertiesAsRequests replies with
// this value plus one and expects false, so a merely nonzero word does not count as true.
constexpr std::uint32_t kTrue = 0x74727565;

// Makes a w by h picture with one value in each pixel. A failed setSize is recorded as a test
// failure but does not stop the caller.
std::unique_ptr<Picture> picture(std::int32_t w, std::int32_t h, std::uint32_t fill = 0) {
  auto p = std::make_unique<Picture>();
  EXPECT_TRUE(p->setSize(w, h, true));
  p->fill(fill);
  return p;
}

// ---- Changed pixels

// A screen that records what it is asked to draw.
class RecordingDisplay : public Interfaces::LCDDisplay {
 public:
  std::uint32_t getNumDisplays() override { return 1; }
  std::uint8_t getPixelFormat() override { return 32; }
  float getContrast(std::uint32_t) override { return 0; }
  bool setContrast(std::uint32_t, float) override { return false; }
  std::uint32_t getBacklight(std::uint32_t) override { return 0; }
  bool setBacklight(std::uint32_t, std::uint32_t) override { return false; }
  bool isInverted(std::uint32_t) override { return false; }
  bool setInverted(std::uint32_t, bool) override { return false; }
  bool drawPicture(std::uint32_t display, const Picture&, std::uint32_t, const Rect* rect) override {
    // Copies the rectangle, since the pointer need not outlive the call, and keeps null as nullopt
    // so that a draw without a rectangle differs from one with explicit bounds.
    draws.push_back({display, rect ? std::optional<Rect>(*rect) : std::nullopt});
    return drawResult;
  }
  struct Draw {
    std::uint32_t display;
    std::optional<Rect> rect;
    friend bool operator==(const Draw&, const Draw&) = default;
  };
  std::vector<Draw> draws;
  bool drawResult = false;  // tells a draw's result from "nothing to draw"
};

// Right and bottom are exclusive: one changed pixel at x 3, y 5 (index 5 * 32 + 3) gives {3, 5, 4,
// 6}. The changes at (31, 23) and (10, 2) then stretch the box to {3, 2, 32, 24}. The fourth
// argument copies the new pixels into the first picture, which is why the same comparison
// afterwards finds nothing.
TEST(LCDDisplayTest, ChangedPixelBounds) {
  auto a = picture(32, 24, 0xFF000000), b = picture(32, 24, 0xFF000000);
  // Starts non-empty, so the isEmpty check proves that the call itself cleared the rectangle for
  // equal pictures.
  Rect r{9, 9, 9, 9};
  EXPECT_FALSE(Interfaces::LCDDisplay::changedPixelBounds(*a, *b, r)) << "equal";
  EXPECT_TRUE(r.isEmpty());
  b->pixels()[5 * 32 + 3] = 0xFF010101;
  EXPECT_TRUE(Interfaces::LCDDisplay::changedPixelBounds(*a, *b, r));
  EXPECT_EQ(r, (Rect{3, 5, 4, 6}));
  b->pixels()[23 * 32 + 31] = 1;
  b->pixels()[2 * 32 + 10] = 2;
  EXPECT_TRUE(Interfaces::LCDDisplay::changedPixelBounds(*a, *b, r, true));
  EXPECT_EQ(r, (Rect{3, 2, 32, 24}));
  EXPECT_EQ(a->pixels()[23 * 32 + 31], 1u) << "copied";
  EXPECT_FALSE(Interfaces::LCDDisplay::changedPixelBounds(*a, *b, r)) << "equal after the copy";
  // Different sizes: false, the rectangle unwritten.
  auto c = picture(32, 23);
  r = Rect{1, 2, 3, 4};
  EXPECT_FALSE(Interfaces::LCDDisplay::changedPixelBounds(*a, *c, r));
  EXPECT_EQ(r, (Rect{1, 2, 3, 4}));
}

// With a previous picture, the drawn area is the box of changed pixels cut by the clip; without
// one, the clip pointer is passed on as it came. Since drawPicture returns false here, a true
// result can only mean that nothing had to be drawn.
TEST(LCDDisplayTest, DrawChangedPicture) {
  auto prev = picture(32, 32, 0xFF000000);
  auto one = picture(32, 32, 0xFF000000);
  one->pixels()[0] = 0xFFFFFFFF;
  auto two = picture(32, 32, 0xFF000000);
  two->pixels()[0] = 0xFFFFFFFF;
  // Together with pixel (0, 0) this makes the changed box {0, 0, 16, 16}. Cut by the clip {10, 10,
  // 20, 20} it becomes {10, 10, 16, 16}, the rectangle expected for "changes across the clip".
  two->pixels()[15 * 32 + 15] = 0xFFFFFFFF;
  auto small = picture(16, 16);
  // The second clip has equal left and right edges: it has height but no width, and must count as
  // empty.
  const Rect clip{10, 10, 20, 20}, emptyClip{5, 5, 5, 9};
  using Draw = RecordingDisplay::Draw;
  struct Case {
    const char* name;
    const Picture* pic;
    const Rect* clip;
    const Picture* previous;
    bool result;
    std::vector<Draw> draws;
  };
  const Case cases[] = {
      {"no previous: everything", one.get(), nullptr, nullptr, false, {{2, std::nullopt}}},
      {"no previous, with the clip", one.get(), &clip, nullptr, false, {{2, clip}}},
      {"equal pictures", prev.get(), nullptr, prev.get(), true, {}},
      {"one change", one.get(), nullptr, prev.get(), false, {{2, Rect{0, 0, 1, 1}}}},
      {"change outside the clip", one.get(), &clip, prev.get(), true, {}},
      {"changes across the clip", two.get(), &clip, prev.get(), false, {{2, Rect{10, 10, 16, 16}}}},
      {"empty clip", two.get(), &emptyClip, prev.get(), true, {}},
      {"different sizes", small.get(), nullptr, prev.get(), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay d;
    EXPECT_EQ(d.drawChangedPicture(2, *c.pic, c.clip, c.previous), c.result);
    EXPECT_EQ(d.draws, c.draws);
  }
  // RecordingDisplay does not override writeRawData, so this reaches the inherited default, which
  // reports false.
  RecordingDisplay d;
  EXPECT_FALSE(d.writeRawData(nullptr, 0));
}

// ---- Numeric displays

class RecordingDigits : public Interfaces::LEDDisplay {
 public:
  std::uint32_t getNumDigits() override { return 4; }
  // Reports success without comparing old and new segments, so repeated values are recorded too.
  bool setSegments(std::uint32_t digit, std::uint8_t segments) override {
    calls.push_back({digit, segments});
    return true;
  }
  std::vector<std::pair<std::uint32_t, std::uint8_t>> calls;
};

// Values wrap modulo 10, so 10 to 19 repeat the patterns of 0 to 9. The decimal point is the
// lowest bit of the segment byte: 7 is 28 and becomes 29 with it. A point argument of 0x101 still
// adds just that bit, turning 252 into 253.
TEST(LEDDisplayTest, SetDigitUsesThePatterns) {
  RecordingDigits d;
  const std::uint8_t patterns[] = {252, 12, 218, 158, 46, 182, 246, 28, 254, 190};
  for (std::uint32_t v = 0; v < 20; ++v) d.setDigit(0, v, 0);
  for (std::uint32_t v = 0; v < 20; ++v) EXPECT_EQ(d.calls[v].second, patterns[v % 10]) << v;
  d.calls.clear();
  d.setDigit(1, 7, 1);
  d.setDigit(3, 0, 0x101);
  EXPECT_EQ(d.calls, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 29}, {3, 253}}));
}

// The last decimal digit lands in the lowest byte. The second argument is a minimum width filled
// with zeros, not a limit: 42 with width 4 gives 0x3F3F665B, while widths 0 and 1 both give
// 0x665B. Zero with width 0 yields no digits at all. The word holds four digits, so 100000 leaves
// 0000. These bytes are not setDigit's patterns: a zero is 0x3F here and 252 there.
TEST(LEDDisplayTest, EncodeSevenSegment) {
  struct Case {
    std::uint32_t number, digits, word;
  };
  const Case cases[] = {
      {42, 4, 0x3F3F665B},
      {0, 0, 0},
      {7, 1, 0x07},
      {0, 1, 0x3F},
      {0, 4, 0x3F3F3F3F},
      {42, 0, 0x665B},
      {42, 1, 0x665B},
      {9999, 4, 0x6F6F6F6F},
      {1234, 9, 0x06 << 24 | 0x5B << 16 | 0x4F << 8 | 0x66},
      {12345, 0, 0x5B4F666D},  // the lowest four digits: 2, 3, 4, 5
      {100000, 2, 0x3F3F3F3F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " " << c.digits);
    EXPECT_EQ(encodeSevenSegment(c.number, c.digits), c.word);
  }
}

// The three numeric displays built from LEDs, each a test model over a V1
// part as the models have.
template <std::size_t N>
class DigitModel : public Interfaces::NumLEDsV1<N>, public Interfaces::LEDDisplay {
 public:
  explicit DigitModel(Interfaces::LEDDigitLayout layout) : layout_(layout) {}
  void flush(bool) override {}
  // The digit count follows from the layout, one base per digit, so the same model serves four and
  // six digits.
  std::uint32_t getNumDigits() override { return std::uint32_t(layout_.bases.size()); }
  bool setSegments(std::uint32_t digit, std::uint8_t segments) override {
    // Passes the model itself as the LED store, so the segments end up in the levels that raw()
    // reads back.
    return Interfaces::setSegmentLEDs(*this, layout_, digit, segments);
  }

 private:
  Interfaces::LEDDigitLayout layout_;
};

// Each entry is the LED index where a digit starts, in digit order and not in index order: digit 2
// starts at 168, digit 3 at 160.
constexpr std::array<std::uint32_t, 4> kR60Bases = {48, 56, 168, 160};
constexpr std::array<std::uint32_t, 6> kN6Bases = {51, 59, 67, 75, 83, 91};
// Bases lie seven apart, not eight, because these digits have no LED for the point.
constexpr std::array<std::uint32_t, 6> kW6Bases = {52, 59, 66, 73, 80, 87};

// Segment bit n drives the LED at base + n - first, where first is the layout's second value. With
// first 0, bit 4 of the digit at 59 is LED 63. With first 1, bit 7 of the digit at 66 is LED 72,
// and bit 0 has no LED, so segments 0x03 light just LED 52.
TEST(LEDDisplayTest, DigitsBuiltFromLEDs) {
  struct Case {
    const char* name;
    Interfaces::LEDDigitLayout layout;
    std::uint32_t digit;
    std::uint8_t segments;
    std::vector<std::uint32_t> lit, off;
  };
  const Case cases[] = {
      {"R60 digit 0", {kR60Bases, 0}, 0, 0x81, {48, 55}, {49, 50, 51, 52, 53, 54}},
      {"R60 digit 2", {kR60Bases, 0}, 2, 0xFF, {168, 169, 170, 171, 172, 173, 174, 175}, {}},
      {"R60 digit 3", {kR60Bases, 0}, 3, 0x02, {161}, {160, 162, 163, 164, 165, 166, 167}},
      {"N6 digit 1", {kN6Bases, 0}, 1, 0x10, {63}, {59, 60, 61, 62, 64, 65, 66}},
      {"N6 digit 5", {kN6Bases, 0}, 5, 0x01, {91}, {92, 93, 94, 95, 96, 97, 98}},
      {"W6 digit 2", {kW6Bases, 1}, 2, 0x80, {72}, {66, 67, 68, 69, 70, 71}},
      {"W6 ignores the point", {kW6Bases, 1}, 0, 0x03, {52}, {53, 54, 55, 56, 57, 58}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DigitModel<200> m(c.layout);
    // Presets a level that is neither lit (228) nor off (0), so a write outside the digit's own
    // LEDs shows up in the untouched check below.
    for (std::uint32_t i = 0; i < 200; ++i) m.setRaw(i, 7);
    EXPECT_TRUE(m.setSegments(c.digit, c.segments));
    std::vector<bool> touched(200, false);
    for (auto i : c.lit) {
      EXPECT_EQ(m.raw(i), 228) << "lit at level 2: " << i;
      touched[i] = true;
    }
    for (auto i : c.off) {
      EXPECT_EQ(m.raw(i), 0) << "off: " << i;
      touched[i] = true;
    }
    for (std::uint32_t i = 0; i < 200; ++i)
      if (!touched[i]) {
        EXPECT_EQ(m.raw(i), 7) << "untouched: " << i;
      }
    // The result tells whether a level changed, not whether the call was valid, so repeating the
    // same segments gives false.
    EXPECT_FALSE(m.setSegments(c.digit, c.segments)) << "nothing changes the second time";
    EXPECT_FALSE(m.setSegments(std::uint32_t(c.layout.bases.size()), 0xFF)) << "digit out of range";
  }
  // Runs the whole path from the inherited setDigit through setSegments to the LEDs: the pattern
  // for 8 is 254, whose bits 1 to 7 light all seven LEDs of digit 1, 59 to 65.
  DigitModel<200> w6({kW6Bases, 1});
  EXPECT_TRUE(w6.setDigit(1, 8, 0));
  for (std::uint32_t i = 59; i < 66; ++i) EXPECT_EQ(w6.raw(i), 228) << i;
}

// ---- The display client and display regions over the simulated service

class TestImpl : public Controller, public Interfaces::NumLEDsV1<4> {
 public:
  TestImpl() : Controller(ControllerUIConfig{4}, 0x1234) {}
  Interfaces::LEDs* getLEDs() override { return this; }
};
class DisplayClient : public Interfaces::LCDDisplayImplClient<Interfaces::LEDsImplClient<TestImpl, 4>> {
 public:
  std::uint8_t getPixelFormat() override { return 32; }
  // A null rectangle means the whole picture here. It must be replaced by explicit bounds because
  // sendDisplayRegion takes a rectangle by value or reference, not a pointer.
  bool drawPicture(std::uint32_t display, const Picture& p, std::uint32_t, const Rect* rect) override {
    return sendDisplayRegion(std::uint8_t(display), getPixelFormat(), p,
                             rect ? *rect : Rect{0, 0, p.width(), p.height()});
  }
};

// Holds one client and its service. A test must call connect() before claim(), and both before
// expecting a region to go out.
class DisplayClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  // Disconnects while the service still runs, then stops it, and only then reads the violations,
  // so that faults seen during the disconnect also fail the test.
  void TearDown() override {
    c_.disconnect();
    sim_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
  }
  void connect() { ASSERT_TRUE(c_.connect("Display test", 0x20, 0, &spy_)); }
  // Announces the device to session 1 and waits until the listener has been called before checking
  // availability, since the notification reaches the client asynchronously.
  void claim() {
    ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
    ASSERT_TRUE(spy_.waitFor(1));
    ASSERT_TRUE(c_.deviceAvailable());
  }
  std::string requestPort() const { return sim_.session_base(1) + "Request"; }
  // The requests since the last call, up to a marker sent behind them.
  std::vector<SimRecord> requests() {
    // A fresh number in each marker keeps an older marker from ending the wait early. Once the
    // marker is the last record, the requests sent before it have been recorded too.
    const std::uint32_t marker = ++markers_;
    Message mark(24);
    initRequest(mark, MessageCode::ksV, {marker});
    EXPECT_TRUE(c_.Controller::send(mark));
    auto marked = [&](const SimHardwareService& s) {
      // The empty check must come first, as back() on an empty vector is undefined.
      auto r = s.records_on(requestPort());
      return !r.empty() && r.back().letters() == sim_code("ksV") && r.back().word(16) == marker;
    };
    EXPECT_TRUE(sim_.wait_until(marked));
    const auto all = sim_.records_on(requestPort());
    std::vector<SimRecord> out;
    // Stops one short of the end to drop the marker itself and leaves out "@C" records. Moving
    // seen_ past the marker makes the next call begin with new requests.
    for (std::size_t i = seen_; i + 1 < all.size(); ++i)
      if (all[i].letters() != sim_code("@C")) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }

  std::uint32_t markers_ = 0;
  std::size_t seen_ = 0;
  // Members are destroyed in reverse order: the client goes before the listener it was given and
  // before the service, and the directory goes last.
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
  SpyListener spy_;
  DisplayClient c_;
};

// Low byte first, as the replies carry words: 65 becomes 65, 0, 0, 0.
Bytes le(std::uint32_t w) {
  return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// Without a connection, getters return fixed fall-backs (contrast 0.5, backlight 0, not inverted)
// and setters return false. The display count is still 1, as it needs no request.
TEST_F(DisplayClientTest, PropertiesFallBackWhileDisconnected) {
  EXPECT_EQ(c_.getLCDDisplay(), static_cast<Interfaces::LCDDisplay*>(&c_));
  EXPECT_EQ(c_.getNumDisplays(), 1u);
  EXPECT_EQ(c_.getContrast(0), 0.5f);
  EXPECT_EQ(c_.getBacklight(0), 0u);
  EXPECT_FALSE(c_.isInverted(0));
  EXPECT_FALSE(c_.setContrast(0, 0.3f));
  EXPECT_FALSE(c_.setBacklight(0, 40));
  EXPECT_FALSE(c_.setInverted(0, true));
  auto p = picture(4, 4);
  EXPECT_FALSE(c_.sendDisplayRegion(0, 32, *p, {0, 0, 4, 4}));
  EXPECT_TRUE(sim_.records().empty()) << "nothing sent";
}

TEST_F(DisplayClientTest, PropertiesAsRequests) {
  connect();
  // Contrast travels as the bit pattern of the float in one word, not as a converted integer.
  sim_.set_reply(sim_code("dgC"), SimReply{SimReply::Kind::value, le(std::bit_cast<std::uint32_t>(0.75f))});
  sim_.set_reply(sim_code("dgB"), SimReply{SimReply::Kind::value, le(65)});
  sim_.set_reply(sim_code("dgI"), SimReply{SimReply::Kind::value, le(kTrue)});
  EXPECT_EQ(c_.getContrast(1), 0.75f);
  EXPECT_EQ(c_.getBacklight(2), 65u);
  EXPECT_TRUE(c_.isInverted(0));
  // No reply is set for the setters, so their true results rest on the service's default answer.
  EXPECT_TRUE(c_.setContrast(1, 0.25f));
  EXPECT_TRUE(c_.setBacklight(0, 30));
  EXPECT_TRUE(c_.setInverted(1, true));
  EXPECT_TRUE(c_.setInverted(1, false));
  const auto r = requests();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].wire, Wire("dgC").word(1).bytes);
  EXPECT_EQ(r[1].wire, Wire("dgB").word(2).bytes);
  EXPECT_EQ(r[2].wire, Wire("dgI").word(0).bytes);
  EXPECT_EQ(r[3].wire, Wire("dsC").words({1, std::bit_cast<std::uint32_t>(0.25f)}).bytes);
  EXPECT_EQ(r[4].wire, Wire("dsB").words({0, 30}).bytes);
  EXPECT_EQ(r[5].wire, Wire("dsI").words({1, kTrue}).bytes);
  EXPECT_EQ(r[6].wire, Wire("dsI").words({1, 0}).bytes);
  // Unanswered: the fall-backs.
  sim_.set_reply(sim_code("dgC"), SimReply{SimReply::Kind::short_, {}});
  sim_.set_reply(sim_code("dgB"), SimReply{SimReply::Kind::short_, {}});
  // A full-length reply with the wrong word, unlike the two short ones above: it is read, but is
  // not the word for true.
  sim_.set_reply(sim_code("dgI"), SimReply{SimReply::Kind::value, le(kTrue + 1)});
  EXPECT_EQ(c_.getContrast(0), 0.5f);
  EXPECT_EQ(c_.getBacklight(0), 0u);
  EXPECT_FALSE(c_.isInverted(0));
}

// The region message carries one frame stream: the simulated screen shows
// the picture it was made from.
TEST_F(DisplayClientTest, DisplayRegionEndToEnd) {
  // Sends nothing until the device is claimed, and afterwards still refuses empty rectangles and
  // ones wholly outside the picture.
  connect();
  // A fixed seed gives the same pixels in each run, so a failing coordinate can be reproduced.
  std::mt19937 rng(5);
  auto p = picture(20, 12);
  for (int i = 0; i < 240; ++i) p->pixels()[i] = std::uint32_t(rng()) | 0xFF000000u;
  // Eight wide and seven high, since right and bottom are exclusive. It touches no picture edge,
  // so a stream placed wrongly would show outside it.
  const Rect rect{2, 2, 10, 9};
  EXPECT_FALSE(c_.sendDisplayRegion(1, 32, *p, rect)) << "no claim";
  EXPECT_FALSE(c_.sendDisplayRegion(1, 32, *p, {3, 3, 3, 9})) << "empty";
  EXPECT_TRUE(requests().empty());
  claim();
  EXPECT_FALSE(c_.sendDisplayRegion(1, 32, *p, {3, 3, 3, 9})) << "empty";
  EXPECT_FALSE(c_.sendDisplayRegion(1, 32, *p, {20, 0, 30, 5})) << "outside the picture";
  EXPECT_TRUE(requests().empty());
  for (PixelFormat code : {PixelFormat(32), PixelFormat(96), PixelFormat(24)}) {
    SCOPED_TRACE(int(code));
    ASSERT_TRUE(c_.sendDisplayRegion(1, code, *p, rect));
    const auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].letters(), sim_code("dsD"));
    EXPECT_EQ(r[0].word(16), 1u) << "display";
    // Two 16-bit values share a word, the first in the high half: left above top here, width above
    // height in the next word.
    EXPECT_EQ(r[0].word(20), 2u << 16 | 2u) << "left, top";
    EXPECT_EQ(r[0].word(24), 8u << 16 | 7u) << "width, height";
    const std::uint32_t size = r[0].word(28);
    // Counts the bytes after the first 20 of the wire, so the stream must end exactly where the
    // record does.
    ASSERT_EQ(r[0].wire.size(), 20u + size);
    const Bytes stream(r[0].wire.begin() + 20, r[0].wire.end());
    // A new screen for each format, so pixels outside the rectangle must still be 0 and nothing is
    // left over from the previous pass.
    platform::SimDisplayFrames screen(2, 20, 12, 0);
    // The streamed text is evaluated only when the assertion fails, so back() is not called on an
    // empty list of refusals after success.
    ASSERT_TRUE(screen.apply_bulk_stream(stream)) << screen.refusals().back();
    const auto frame = screen.frame(1);
    // Clears bit 6 to get the format of the pixels inside the stream: 96 becomes 32, while 32 and
    // 24 stay as they are.
    const std::uint8_t inner = code & 0xBF;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        const std::uint32_t expected = in ? platform::sim_shown_pixel(inner, p->pixels()[y * 20 + x]) : 0;
        ASSERT_EQ(frame[std::size_t(y * 20 + x)], expected) << x << "," << y;
      }
  }
  // A wider format than two bytes a pixel fails the encoder's limit: false,
  // nothing sent.
  EXPECT_FALSE(c_.sendDisplayRegion(1, 18, *p, rect));
  EXPECT_TRUE(requests().empty());
  // Answered "false": the send went out, the result is false.
  sim_.set_reply(sim_code("dsD"), SimReply{SimReply::Kind::value, le(0)});
  EXPECT_FALSE(c_.sendDisplayRegion(0, 32, *p, rect));
  EXPECT_EQ(requests().size(), 1u);
}

// Mended: a rectangle reaching past the picture is clipped to it.
TEST_F(DisplayClientTest, DisplayRegionClipsToThePicture) {
  // The rectangle {-5, 2, 40, 90} on a 6 by 4 picture becomes {0, 2, 6, 4}: left 0, top 2, width
  // 6, height 2.
  connect();
  claim();
  auto p = picture(6, 4, 0xFF00FF00);
  ASSERT_TRUE(c_.sendDisplayRegion(0, 32, *p, {-5, 2, 40, 90}));
  const auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].word(20), 0u << 16 | 2u);
  EXPECT_EQ(r[0].word(24), 6u << 16 | 2u);
  const Bytes stream(r[0].wire.begin() + 20, r[0].wire.end());
  platform::SimDisplayFrames screen(1, 6, 4, 0);
  ASSERT_TRUE(screen.apply_bulk_stream(stream));
  // The bottom right pixel was drawn, its green reduced from 0xFF to 0xFC by the transfer format.
  // Pixel 0 lies above the rectangle and stays 0.
  EXPECT_EQ(screen.frame(0)[3 * 6 + 5], 0xFF00FC00u);
  EXPECT_EQ(screen.frame(0)[0], 0u);
  // Through drawChangedPicture: only the changed area goes out.
  auto prev = picture(6, 4, 0xFF00FF00);
  auto next = picture(6, 4, 0xFF00FF00);
  // Index 1 * 6 + 4 is x 4, y 1, so the region sent is one pixel at left 4, top 1.
  next->pixels()[1 * 6 + 4] = 0xFFFF0000;
  EXPECT_TRUE(c_.drawChangedPicture(0, *next, nullptr, prev.get()));
  const auto d = requests();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].word(20), 4u << 16 | 1u);
  EXPECT_EQ(d[0].word(24), 1u << 16 | 1u);
}

TEST_F(DisplayClientTest, RawDisplayData) {
  // Raw data needs a connection but no claim, unlike a picture region.
  const Bytes data = {1, 2, 3, 4, 5};
  EXPECT_FALSE(c_.sendRawDisplayData(data.data(), std::uint32_t(data.size()))) << "not connected";
  connect();
  EXPECT_TRUE(c_.sendRawDisplayData(data.data(), std::uint64_t(data.size())));
  // A size of zero is still sent, as a message with an empty body, and succeeds.
  EXPECT_TRUE(c_.sendRawDisplayData(data.data(), std::uint32_t(0)));
  const auto r = requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].letters(), sim_code("dsD"));
  // Raw data uses the same message as a region, with this word where the display number stands and
  // zeros for position and size.
  EXPECT_EQ(r[0].word(16), 0x10000000u);
  EXPECT_EQ(r[0].word(20), 0u);
  EXPECT_EQ(r[0].word(24), 0u);
  EXPECT_EQ(r[0].word(28), 5u);
  EXPECT_EQ(Bytes(r[0].wire.begin() + 20, r[0].wire.end()), data);
  EXPECT_EQ(r[1].word(28), 0u);
}

TEST_F(DisplayClientTest, FourDigitSegmentWord) {
  Interfaces::FourDigitSegments digits;
  EXPECT_FALSE(digits.setAllDigits(c_, 1, 2, 3, 4)) << "not connected";
  connect();
  // True does not prove that a message went out: without a claim the stored word also stays 0.
  EXPECT_TRUE(digits.setAllDigits(c_, 1, 2, 3, 4)) << "no claim: nothing sent";
  EXPECT_EQ(digits.segmentWord(), 0u);
  EXPECT_TRUE(requests().empty());
  claim();
  EXPECT_TRUE(digits.setAllDigits(c_, 0x3F, 0x06, 0x5B, 0x4F));
  // The first digit goes to the highest byte, and the word is stored once it has been sent.
  EXPECT_EQ(digits.segmentWord(), 0x3F065B4Fu);
  const auto r = requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].wire, Wire("dsV").words({0, 0x3F065B4F}).bytes);
}

}  // namespace
}  // namespace YQ::Ember2
