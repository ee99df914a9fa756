/*
 * Draws generated pictures through the service clients and checks the 'dsD' requests that reach a
 * simulated service. A fixture test connects its controller with open(), since drawing is refused
 * without a connection and a claim. regions() then sends a marker request and waits for it, so the
 * drawing requests sent before it have been recorded, and sent() splits each into header words and
 * data. The data is held against simple reference encoders or replayed on simulated screens. The
 * last test needs no service and compares the drawing rules with the model table.
 */
#include "yq/ember2/models/ModelDrawing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sim/display_frames.hpp"
#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "support/led_test_support.hpp"
#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/models/EvalBoards.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Tessel.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimRecord;
using platform::SimReply;
using UIA::Picture;
using UIA::Rect;

// The generator is seeded, so the same size and seed give the same picture each time; the colour
// test uses this to make a second copy. Alpha is forced to 0xFF and the other three channels are
// random.
std::unique_ptr<Picture> picture(std::int32_t w, std::int32_t h, std::uint32_t seed = 1) {
  auto p = std::make_unique<Picture>();
  EXPECT_TRUE(p->setSize(w, h, true));
  std::mt19937 rng(seed);
  for (std::int32_t i = 0; i < w * h; ++i) p->pixels()[i] = std::uint32_t(rng()) | 0xFF000000u;
  return p;
}

// Outside the picture this gives 0 instead of reading past the buffer. A reference encoder takes
// such a pixel as having a clear top bit.
std::uint32_t pixel(const Picture& p, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= p.width() || y >= p.height()) return 0;
  return p.pixels()[y * p.width() + x];
}
// Channel 0 tests bit 7 (blue), 1 bit 15 (green), 2 bit 23 (red) and 3 bit 31 (alpha).
bool top(std::uint32_t argb, unsigned channel) { return (argb >> (channel * 8 + 7)) & 1; }

// Column pages: per page of 8 rows a byte per column, bit k row page x 8 + k.
Bytes pageReference(const Picture& p, unsigned channel, const Rect& r, bool inverted) {
  // The division truncates, so the rectangle has to be page-aligned already: a bottom of 20 would
  // give pages 0 and 1 and lose rows 16 to 19. Tests pass the rectangle they expect after
  // alignment, not the one they drew.
  Bytes out;
  for (std::int32_t page = r.top / 8; page < r.bottom / 8; ++page)
    for (std::int32_t x = r.left; x < r.right; ++x) {
      // Comparing with inverted flips the meaning: a bit is set where the top bit is 1, or where
      // it is 0 when inverted. The lowest bit is the uppermost row of the page.
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k)
        if (top(pixel(p, x, page * 8 + k), channel) != inverted) b |= std::uint8_t(1 << k);
      out.push_back(b);
    }
  return out;
}

// Rows of 8-pixel bytes, leftmost pixel in bit 7, set where the top bit is 0.
Bytes rowReference(const Picture& p, unsigned channel, const Rect& r) {
  Bytes out;
  for (std::int32_t y = r.top; y < r.bottom; ++y)
    for (std::int32_t x = r.left; x < r.right; x += 8) {
      // Each byte covers 8 columns from x, so the caller gives a left edge and width that are
      // multiples of 8. Columns 0 to 24 make 3 bytes in each row.
      std::uint8_t b = 0;
      for (int i = 0; i < 8; ++i)
        if (!top(pixel(p, x + i, y), channel)) b |= std::uint8_t(0x80 >> i);
      out.push_back(b);
    }
  return out;
}

// Three grey levels (the channel's top five bits) in a big-endian word:
// g0 << 11 | g1 << 6 | g2.
Bytes greyReference(const Picture& p, unsigned channel, const Rect& r) {
  Bytes out;
  auto g = [&](std::int32_t x, std::int32_t y) { return (pixel(p, x, y) >> (channel * 8 + 3)) & 0x1F; };
  for (std::int32_t y = r.top; y < r.bottom; ++y)
    for (std::int32_t x = r.left; x < r.right; x += 3) {
      // Levels 31, 0 and 1 give 0xF800 | 0 | 1 = 0xF801, sent as 0xF8 and 0x01. Bit 5 stays 0, as
      // the middle level takes bits 6 to 10 and the last one bits 0 to 4. The width must be a
      // multiple of 3.
      const std::uint32_t w = g(x, y) << 11 | g(x + 1, y) << 6 | g(x + 2, y);
      out.push_back(std::uint8_t(w >> 8));
      out.push_back(std::uint8_t(w));
    }
  return out;
}

struct Sent {
  std::uint32_t word = 0, xy = 0, size = 0, bytes = 0;
  Bytes data;
};
Sent sent(const SimRecord& r) {
  Sent s{r.word(16), r.word(20), r.word(24), r.word(28), {}};
  // The size check keeps a short record from forming a range that ends before it begins; data then
  // stays empty.
  if (r.wire.size() >= 20) s.data.assign(r.wire.begin() + 20, r.wire.end());
  return s;
}
// The first value goes into the upper half: pack(128, 24) is 0x00800018. The second must stay
// below 65536, or it would run into the first.
constexpr std::uint32_t pack(std::uint32_t a, std::uint32_t b) { return a << 16 | b; }

class ModelDrawingTest : public ::testing::Test {
 protected:
  static SimHardwareService::Options options(bool host) {
    SimHardwareService::Options o;
    // The host service gets its own main port and base name, so that both services can run side by
    // side in one test.
    if (host) {
      o.main_port = hostIntegrationPortName();
      o.base_name = "SimHost";
    }
    o.capacity = 1024 * 1024;  // a full evaluation-board screen
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_.start());
    ASSERT_TRUE(host_.start());
  }
  void TearDown() override {
    // The services are stopped before their violations are read, so the lists are complete. A
    // protocol violation fails the test even when its own checks passed.
    sim_.stop();
    host_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
    for (const auto& v : host_.violations()) ADD_FAILURE() << "host service saw: " << v;
  }

  // The port name decides: models with one talk to the host service, those answering null to the
  // default one. session() has to follow the same rule, because each service numbers its own
  // sessions.
  SimHardwareService& service(Controller& c) { return c.portName() != nullptr ? host_ : sim_; }
  std::size_t& session(Controller& c) { return c.portName() != nullptr ? hostSession_ : session_; }

  // Connects `c`, with the claim notification when `claim`.
  void open(Controller& c, bool claim = true) {
    ASSERT_TRUE(c.connect("Drawing test", 0x20, 0, &listener_));
    // The number selects the session to notify and is part of the request port's name in
    // regions(), so it has to rise with each connect, also when no claim follows.
    ++session(c);
    // A new session has its own port with its own records. The old position would skip the first
    // of them.
    seen_ = 0;
    if (claim) {
      ASSERT_EQ(service(c).notify(session(c), led_test::notification("CN", led_test::kTrue)), platform::IpcResult::ok);
      // The listener is shared by the controllers of a test, so claims_ counts on across them: the
      // second open() with a claim waits for the second one.
      ASSERT_TRUE(listener_.waitFor(++claims_));
      ASSERT_TRUE(c.deviceAvailable());
    }
  }
  // The 'dsD' records received since the last call.
  std::vector<Sent> regions(Controller& c) {
    SimHardwareService& sim = service(c);
    // A fresh number for each call keeps the wait below from being satisfied by the marker of an
    // earlier one.
    const std::uint32_t marker = ++markers_;
    Message mark(24);
    initRequest(mark, MessageCode::ksV, {marker});
    // The qualified call picks the base class's send. The marker does not depend on the claim, so
    // regions() also works after a refused drawing.
    EXPECT_TRUE(c.Controller::send(mark));
    const std::string port = sim.session_base(session(c)) + "Request";
    // Once the marker is the last record on the port, the requests sent before it are there too.
    // This makes an empty result mean that nothing was sent, without waiting for a timeout.
    EXPECT_TRUE(sim.wait_until([&](const SimHardwareService& s) {
      auto r = s.records_on(port);
      return !r.empty() && r.back().letters() == sim_code("ksV") && r.back().word(16) == marker;
    }));
    std::vector<Sent> out;
    const auto all = sim.records_on(port);
    for (std::size_t i = seen_; i < all.size(); ++i)
      if (all[i].letters() == sim_code("dsD")) out.push_back(sent(all[i]));
    // The position moves past the marker as well, so the next call begins with what is sent after
    // this one.
    seen_ = all.size();
    return out;
  }
  // The one region sent since the last call.
  Sent one(Controller& c) {
    auto r = regions(c);
    EXPECT_EQ(r.size(), 1u);
    // An empty Sent in place of r[0] lets the checks that follow fail normally instead of reading
    // from an empty vector.
    return r.empty() ? Sent{} : r[0];
  }

  // Declared ahead of the two services, the directory is created before them and removed after
  // them.
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_{options(false)};
  SimHardwareService host_{options(true)};
  led_test::ClaimListener listener_;
  std::size_t session_ = 0, hostSession_ = 0, seen_ = 0;
  int claims_ = 0;
  std::uint32_t markers_ = 0;
};

// The frame stream of a colour model shows the picture on the simulated
// screen; the region is aligned to the format, the full screen is the
// model's.
TEST_F(ModelDrawingTest, ColourStreamShowsThePicture) {
  Veltra::DuctorR69::Controller r69;
  Veltra::DuctorR60MK3::Controller r60;
  struct Case {
    // Both pointers refer to the same object. One serves the connection helpers, the other the
    // drawing calls, as the two interfaces are separate bases.
    Controller* c;
    Interfaces::LCDDisplay* d;
    std::int32_t w, h;
    PixelFormat format;
  };
  for (const Case& k : {Case{&r69, &r69, 480, 272, 0x60}, Case{&r60, &r60, 320, 240, 0x21}}) {
    SCOPED_TRACE(int(k.format));
    open(*k.c);
    auto p = picture(k.w, k.h, 7);
    ASSERT_TRUE(k.d->drawPicture(1, *p, 3, nullptr));
    Sent s = one(*k.c);
    EXPECT_EQ(s.word, 1u);
    EXPECT_EQ(s.xy, 0u);
    EXPECT_EQ(s.size, pack(std::uint32_t(k.w), std::uint32_t(k.h)));
    ASSERT_EQ(s.data.size(), s.bytes);
    platform::SimDisplayFrames screen(2, std::uint32_t(k.w), std::uint32_t(k.h), 0);
    ASSERT_TRUE(screen.apply_bulk_stream(s.data)) << screen.refusals().back();
    // The mask clears bit 6, so 0x60 becomes 0x20 while 0x21 stays as it is.
    const std::uint8_t inner = k.format & 0xBF;
    auto frame = screen.frame(1);
    for (std::int32_t i = 0; i < k.w * k.h; ++i)
      ASSERT_EQ(frame[std::size_t(i)], platform::sim_shown_pixel(inner, p->pixels()[i])) << i;

    // A region is aligned: left made even, the width even.
    const Rect region{3, 0, 8, 2};
    // The left edge 3 becomes 2, and 8 - 2 = 6 is already even, so 6 x 2 pixels are sent. This
    // stream is not applied to the simulated screen, whose display 1 goes on showing p.
    ASSERT_TRUE(k.d->drawPicture(0, *p, 0, &region));
    s = one(*k.c);
    EXPECT_EQ(s.word, 0u);
    EXPECT_EQ(s.xy, pack(2, 0));
    EXPECT_EQ(s.size, pack(6, 2));

    // The changes against a previous picture: the screen showing the
    // previous one ends showing the new one.
    auto next = picture(k.w, k.h, 7);
    // With the same seed the two pictures differ just in these 20 pixels of row 5. The full
    // comparison below therefore also shows that the rest of the screen was left alone.
    for (std::int32_t x = 10; x < 30; ++x) next->pixels()[5 * k.w + x] = 0xFF123456;
    ASSERT_TRUE(k.d->drawChangedPicture(1, *next, nullptr, p.get()));
    s = one(*k.c);
    ASSERT_TRUE(screen.apply_bulk_stream(s.data)) << screen.refusals().back();
    frame = screen.frame(1);
    for (std::int32_t i = 0; i < k.w * k.h; ++i)
      ASSERT_EQ(frame[std::size_t(i)], platform::sim_shown_pixel(inner, next->pixels()[i])) << i;
    k.c->disconnect();
  }
}

// The evaluation board: display word 0x10000000, the display index in the
// blit header, the end command for display 0.
TEST_F(ModelDrawingTest, EvalBoardStream) {
  DisplayEvalBoard::Controller c;
  open(c);
  auto p = picture(400, 240, 3);
  EXPECT_FALSE(c.drawPicture(0, *p, 0, nullptr)) << "the full 800 x 480 screen reaches past the picture";
  EXPECT_TRUE(regions(c).empty());
  const Rect quarter{0, 0, 400, 240};
  ASSERT_TRUE(c.drawPicture(0, *p, 0, &quarter));
  Sent s = one(c);
  EXPECT_EQ(s.word, 0x10000000u);
  EXPECT_EQ(s.xy, 0u);
  EXPECT_EQ(s.size, pack(400, 240));
  // The simulated screen is only as large as the quarter, so the region fills it and each of its
  // pixels can be compared.
  platform::SimDisplayFrames screen(1, 400, 240, 0);
  ASSERT_TRUE(screen.apply_bulk_stream(s.data)) << screen.refusals().back();
  const auto frame = screen.frame(0);
  for (std::int32_t i = 0; i < 400 * 240; ++i)
    ASSERT_EQ(frame[std::size_t(i)], platform::sim_shown_pixel(0x18, p->pixels()[i])) << i;

  const Rect region{5, 7, 10, 9};
  // The left edge 5 becomes 4 and the right edge stays at 10, which makes a width of 6. The rows 7
  // and 8 need no alignment.
  ASSERT_TRUE(c.drawPicture(0, *p, 0, &region));
  s = one(c);
  EXPECT_EQ(s.xy, pack(4, 7));
  EXPECT_EQ(s.size, pack(6, 2));
  // The blit header carries the display index; the end command display 0.
  ASSERT_TRUE(c.drawPicture(1, *p, 0, &region));
  s = one(c);
  EXPECT_EQ(s.word, 0x10000000u);
  ASSERT_GE(s.data.size(), 20u);
  EXPECT_EQ(s.data[2], 1u);
  EXPECT_EQ(Bytes(s.data.end() - 4, s.data.end()), (Bytes{0x40, 0, 0, 0}));
}

// The page models: display word, page-aligned rectangle, bytes against the
// bit-by-bit reference.
TEST_F(ModelDrawingTest, PagesAndPageRegions) {
  {
    Veltra::DuctorN6MK3::Controller c;
    open(c);
    auto p = picture(128, 64, 11);
    // Rows 5 to 20 touch pages 0 to 2 and grow to rows 0 to 24: 3 pages of 128 columns make the
    // 384 bytes.
    const Rect region{0, 5, 128, 20};
    ASSERT_TRUE(c.drawPicture(3, *p, 1, &region));
    const Sent s = one(c);
    EXPECT_EQ(s.word, 0x10000003u);
    EXPECT_EQ(s.xy, pack(0, 0));
    EXPECT_EQ(s.size, pack(128, 24));
    EXPECT_EQ(s.bytes, 384u);
    EXPECT_EQ(s.data, pageReference(*p, 1, {0, 0, 128, 24}, true));
    c.disconnect();
  }
  {
    Ostra::DuctorU::Controller c;
    open(c);
    auto p = picture(128, 32, 12);
    ASSERT_TRUE(c.drawPicture(0, *p, 0, nullptr));
    const Sent s = one(c);
    EXPECT_EQ(s.word, 0x10000000u);
    EXPECT_EQ(s.size, pack(128, 32));
    EXPECT_EQ(s.bytes, 512u);
    EXPECT_EQ(s.data, pageReference(*p, 0, {0, 0, 128, 32}, true));
    c.disconnect();
  }
  {
    PulsaMintaMK1::Controller c;
    open(c);
    auto p = picture(128, 64, 13);
    ASSERT_TRUE(c.drawPicture(0, *p, 2, nullptr));
    Sent s = one(c);
    EXPECT_EQ(s.word, 0x10000000u);
    EXPECT_EQ(s.size, pack(128, 64));
    EXPECT_EQ(s.bytes, 1024u);
    EXPECT_EQ(s.data, pageReference(*p, 2, {0, 0, 128, 64}, true));
    // Only the rows are aligned. Columns 5 to 20 stay, while rows 3 to 9 grow to 0 to 16, so 2
    // pages of 15 columns give 30 bytes.
    const Rect region{5, 3, 20, 9};
    ASSERT_TRUE(c.drawPicture(0, *p, 2, &region));
    s = one(c);
    EXPECT_EQ(s.xy, pack(5, 0));
    EXPECT_EQ(s.size, pack(15, 16));
    EXPECT_EQ(s.bytes, 30u);
    EXPECT_EQ(s.data, pageReference(*p, 2, {5, 0, 20, 16}, true));
    c.disconnect();
  }
  {
    TESSEL::Controller c(0x4711);
    open(c);
    auto p = picture(128, 64, 14);
    const Rect region{0, 8, 64, 24};
    // Channel 3 is alpha, which picture() sets to 0xFF, so with TESSEL's direct polarity each of
    // the expected bytes is 0xFF.
    ASSERT_TRUE(c.drawPicture(0, *p, 3, &region));
    const Sent s = one(c);
    EXPECT_EQ(s.word, 0x10000000u);
    EXPECT_EQ(s.data, pageReference(*p, 3, {0, 8, 64, 24}, false));
    c.disconnect();
  }
}

// Channel 2 picks red: 0xFF800000 is lit on TESSEL (top bit 1), dark on
// the inverted DuctorU.
TEST_F(ModelDrawingTest, PolarityOfTheChannel) {
  auto p = std::make_unique<Picture>();
  ASSERT_TRUE(p->setSize(128, 64, true));
  // Red 0x80 is the smallest value with its top bit set, so it lies right at the edge between dark
  // and lit. The 8 x 8 region is a single page and gives 8 bytes.
  p->fill(0xFF800000);
  const Rect region{0, 0, 8, 8};
  {
    TESSEL::Controller c(0x4712);
    open(c);
    ASSERT_TRUE(c.drawPicture(0, *p, 2, &region));
    EXPECT_EQ(one(c).data, Bytes(8, 0xFF));
    ASSERT_TRUE(c.drawPicture(0, *p, 1, &region)) << "green is 0";
    EXPECT_EQ(one(c).data, Bytes(8, 0x00));
    c.disconnect();
  }
  {
    Ostra::DuctorU::Controller c;
    open(c);
    ASSERT_TRUE(c.drawPicture(0, *p, 2, &region));
    EXPECT_EQ(one(c).data, Bytes(8, 0x00));
    c.disconnect();
  }
}

// PulsaMK2: rows in two halves, x and width in bytes.
TEST_F(ModelDrawingTest, RowHalves) {
  PulsaMK2::Controller c;
  open(c);
  // The picture is as wide as both displays together, so display 1 shows columns 256 to 512. A
  // picture of 256 columns, further down, is shown from column 0 on either display.
  auto wide = picture(512, 64, 21);
  ASSERT_TRUE(c.drawPicture(1, *wide, 0, nullptr));
  Sent s = one(c);
  EXPECT_EQ(s.word, 1u);
  EXPECT_EQ(s.xy, pack(0, 0));
  EXPECT_EQ(s.size, pack(32, 64));
  EXPECT_EQ(s.bytes, 2048u);
  EXPECT_EQ(s.data, rowReference(*wide, 0, {256, 0, 512, 64}));
  ASSERT_TRUE(c.drawPicture(0, *wide, 0, nullptr));
  s = one(c);
  EXPECT_EQ(s.word, 0u);
  EXPECT_EQ(s.data, rowReference(*wide, 0, {0, 0, 256, 64}));

  auto single = picture(256, 64, 22);
  ASSERT_TRUE(c.drawPicture(1, *single, 1, nullptr));
  s = one(c);
  EXPECT_EQ(s.size, pack(32, 64));
  EXPECT_EQ(s.data, rowReference(*single, 1, {0, 0, 256, 64}));

  // A region: columns widened to whole bytes.
  const Rect region{3, 1, 17, 5};
  // Columns 3 to 17 grow to 0 to 24, which is 3 bytes in each of the 4 rows, 12 in all. The rows
  // are not aligned.
  ASSERT_TRUE(c.drawPicture(0, *wide, 2, &region));
  s = one(c);
  EXPECT_EQ(s.xy, pack(0, 1));
  EXPECT_EQ(s.size, pack(3, 4));
  EXPECT_EQ(s.bytes, 12u);
  EXPECT_EQ(s.data, rowReference(*wide, 2, {0, 1, 24, 5}));
  const Rect right{300, 0, 310, 2};
  ASSERT_TRUE(c.drawPicture(1, *wide, 0, &right));
  s = one(c);
  // Columns 300 to 310 grow to 296 to 312. In bytes that is 37, less the 32 of the left display,
  // so x is 5 and the width 2.
  EXPECT_EQ(s.xy, pack(296 / 8 - 32, 0));
  EXPECT_EQ(s.size, pack(2, 2));
  EXPECT_EQ(s.data, rowReference(*wide, 0, {296, 0, 312, 2}));
}

// PulsaMK1: grey levels in two halves, whole groups of three at least six
// wide.
TEST_F(ModelDrawingTest, GreyHalves) {
  PulsaMK1::Controller c;
  open(c);
  auto wide = picture(510, 64, 31);
  // Column 1 lies in the group 0 to 3, which is too narrow and is widened to 0 to 6. Two words of
  // 2 bytes in 8 rows make the 32 bytes.
  const Rect small{1, 0, 2, 8};
  ASSERT_TRUE(c.drawPicture(0, *wide, 0, &small));
  Sent s = one(c);
  EXPECT_EQ(s.word, 0x10000000u);
  EXPECT_EQ(s.xy, pack(0, 0));
  EXPECT_EQ(s.size, pack(6, 8));
  EXPECT_EQ(s.bytes, 32u);
  EXPECT_EQ(s.data, greyReference(*wide, 0, {0, 0, 6, 8}));

  ASSERT_TRUE(c.drawPicture(1, *wide, 2, nullptr));
  s = one(c);
  EXPECT_EQ(s.word, 0x10000001u);
  EXPECT_EQ(s.xy, pack(0, 0));
  EXPECT_EQ(s.size, pack(255, 64));
  // 255 columns are 85 groups of three, so a row has 170 bytes and 64 rows have 10880.
  EXPECT_EQ(s.bytes, 10880u);
  EXPECT_EQ(s.data, greyReference(*wide, 2, {255, 0, 510, 64}));

  // Near the right edge the short region moves left instead of widening.
  const Rect edge{253, 0, 254, 2};  // {252, 0, 255} then {249, 0, 255}
  // The group 252 to 255 already touches the display's right edge. Three more columns would end at
  // 258, so the left edge goes back to 249.
  ASSERT_TRUE(c.drawPicture(0, *wide, 1, &edge));
  s = one(c);
  EXPECT_EQ(s.xy, pack(249, 0));
  EXPECT_EQ(s.size, pack(6, 2));
  EXPECT_EQ(s.data, greyReference(*wide, 1, {249, 0, 255, 2}));
  // Display 1: the picture's width - 3 is the bound (507 here).
  const Rect edge1{504, 0, 505, 2};  // {504, 0, 507}: moved left
  ASSERT_TRUE(c.drawPicture(1, *wide, 1, &edge1));
  s = one(c);
  EXPECT_EQ(s.xy, pack(501 - 255, 0));
  EXPECT_EQ(s.size, pack(6, 2));
  EXPECT_EQ(s.data, greyReference(*wide, 1, {501, 0, 507, 2}));
  // 501 to 504 still has room up to 507 and grows to the right. It ends as the same region as
  // edge1, reached from the other side.
  const Rect edge2{501, 0, 502, 2};  // {501, 0, 504}: 504 < 507, widened
  ASSERT_TRUE(c.drawPicture(1, *wide, 1, &edge2));
  s = one(c);
  EXPECT_EQ(s.xy, pack(501 - 255, 0));
  EXPECT_EQ(s.data, greyReference(*wide, 1, {501, 0, 507, 2}));
  // 498 to 501 grows to 504. The position sent is relative to the right half: 498 - 255 = 243.
  const Rect edge3{498, 0, 499, 2};  // {498, 0, 501}: widened
  ASSERT_TRUE(c.drawPicture(1, *wide, 1, &edge3));
  EXPECT_EQ(one(c).xy, pack(498 - 255, 0));
}

// The gate, the service's answer and TQ5.
TEST_F(ModelDrawingTest, GateReplyAndTQ5) {
  Ostra::DuctorU::Controller c;
  auto p = picture(128, 32, 41);
  EXPECT_FALSE(c.drawPicture(0, *p, 0, nullptr)) << "not connected";
  open(c, false);
  EXPECT_FALSE(c.drawPicture(0, *p, 0, nullptr)) << "no claim";
  // Neither refusal sent anything: the gate is checked before a request is made.
  EXPECT_TRUE(regions(c).empty());
  c.disconnect();

  PulsaMK2::Controller mk2;
  open(mk2);
  // The reply is set on both services and stays for the rest of the test, so the R69 drawing below
  // meets it too.
  host_.set_reply(sim_code("dsD"), SimReply{SimReply::Kind::value, {0, 0, 0, 0}});
  sim_.set_reply(sim_code("dsD"), SimReply{SimReply::Kind::value, {0, 0, 0, 0}});
  auto q = picture(256, 64, 42);
  EXPECT_FALSE(mk2.drawPicture(0, *q, 0, nullptr)) << "answered not 'true'";
  // One region did arrive, so the false came from the service's answer and not from the gate.
  EXPECT_EQ(regions(mk2).size(), 1u);
  mk2.disconnect();

  Veltra::DuctorR69::Controller r69;
  open(r69);
  auto big = picture(480, 272, 43);
  EXPECT_FALSE(r69.drawPicture(0, *big, 0, nullptr)) << "answered not 'true'";
  EXPECT_EQ(regions(r69).size(), 1u);
  r69.disconnect();

  Ostra::DuctorTQ5::Controller tq5;
  open(tq5);
  EXPECT_FALSE(tq5.drawPicture(0, *p, 0, nullptr));
  // TQ5 is connected and claimed, yet its drawing is refused before a request goes out.
  EXPECT_TRUE(regions(tq5).empty());
}

// Mended: the aligned region is clipped to the screen (each half to its
// display); what then reaches outside the picture is not sent.
TEST_F(ModelDrawingTest, ClippedToTheScreenAndThePicture) {
  {
    Ostra::DuctorU::Controller c;
    open(c);
    auto p = picture(128, 32, 51);
    const Rect beyond{-8, -3, 200, 50};
    ASSERT_TRUE(c.drawPicture(0, *p, 0, &beyond));
    Sent s = one(c);
    EXPECT_EQ(s.xy, pack(0, 0));
    EXPECT_EQ(s.size, pack(128, 32));
    EXPECT_EQ(s.data, pageReference(*p, 0, {0, 0, 128, 32}, true));
    // The region starts to the right of the 128 columns, so nothing is left after clipping and the
    // call fails instead of sending an empty region.
    const Rect outside{130, 0, 140, 8};
    EXPECT_FALSE(c.drawPicture(0, *p, 0, &outside));
    auto shortPicture = picture(128, 31, 52);  // one row short of the screen
    EXPECT_FALSE(c.drawPicture(0, *shortPicture, 0, nullptr));
    auto narrow = picture(127, 32, 53);
    EXPECT_FALSE(c.drawPicture(0, *narrow, 0, nullptr));
    EXPECT_TRUE(regions(c).empty());
    c.disconnect();
  }
  {
    PulsaMintaMK2::Controller c;
    open(c);
    auto p = picture(128, 32, 54);
    // Without a region the whole screen is meant, whatever the picture's size. The picture is not
    // drawn in part; the 32 rows it has go out below only because the region asks for just those.
    EXPECT_FALSE(c.drawPicture(0, *p, 0, nullptr)) << "a full screen past the picture";
    const Rect inside{0, 0, 128, 32};
    EXPECT_TRUE(c.drawPicture(0, *p, 0, &inside));
    EXPECT_EQ(regions(c).size(), 1u);
    c.disconnect();
  }
  {
    PulsaMK2::Controller c;
    open(c);
    auto wide = picture(512, 64, 55);
    const Rect right{264, 0, 272, 8};
    EXPECT_FALSE(c.drawPicture(0, *wide, 0, &right)) << "the other display's half";
    // Columns 200 to 300 grow to 200 to 304 and are then clipped to the right half, 256 to 304.
    // That is 48 pixels or 6 bytes, at x 0 of display 1.
    const Rect across{200, 0, 300, 64};
    ASSERT_TRUE(c.drawPicture(1, *wide, 0, &across));
    Sent s = one(c);
    EXPECT_EQ(s.xy, pack(0, 0));
    EXPECT_EQ(s.size, pack(6, 64));
    EXPECT_EQ(s.data, rowReference(*wide, 0, {256, 0, 304, 64}));
    auto narrow = picture(255, 64, 56);
    EXPECT_FALSE(c.drawPicture(0, *narrow, 0, nullptr));
    EXPECT_TRUE(regions(c).empty());
    c.disconnect();
  }
  {
    PulsaMK1::Controller c;
    open(c);
    auto p = picture(300, 64, 57);
    EXPECT_FALSE(c.drawPicture(1, *p, 0, nullptr)) << "the right half reaches past the picture";
    // The left edge 250 goes down to 249, and the right edge is clipped to the left display's 255.
    // The 6 columns left are just wide enough to need no further widening.
    const Rect across{250, 0, 262, 4};
    ASSERT_TRUE(c.drawPicture(0, *p, 0, &across));
    Sent s = one(c);
    EXPECT_EQ(s.xy, pack(249, 0));
    EXPECT_EQ(s.size, pack(6, 4));
    EXPECT_EQ(s.data, greyReference(*p, 0, {249, 0, 255, 4}));
    c.disconnect();
  }
  {
    Veltra::DuctorR69::Controller c;
    open(c);
    auto p = picture(100, 50, 58);
    EXPECT_FALSE(c.drawPicture(0, *p, 0, nullptr)) << "smaller picture, full screen";
    // The lower right corner is clipped to 480 x 272, which leaves 10 columns and 12 rows.
    const Rect beyond{470, 260, 500, 300};
    auto full = picture(480, 272, 59);
    ASSERT_TRUE(c.drawPicture(0, *full, 0, &beyond));
    const Sent s = one(c);
    EXPECT_EQ(s.xy, pack(470, 260));
    EXPECT_EQ(s.size, pack(10, 12));
    // one() has already taken the region, so this shows that the refused call and the clipped one
    // sent nothing further.
    EXPECT_EQ(regions(c).size(), 0u);
    c.disconnect();
  }
}

// Every drawing rule's full screen is the device-model table's display
// size, where the model's row gives one.
TEST(ModelDrawingRules, FullScreensAreTheTablesDisplays) {
  const Models::ModelTraits* models[] = {
      &Veltra::DuctorR69::kTraits,
      &Veltra::DuctorR90::kTraits,
      &SmartFusion2Eval::kTraits,
      &Ostra::DuctorTQ6::kTraits,
      &PulsaMK3::kTraits,
      &PulsaPlus::kTraits,
      &PulsaStudio::kTraits,
      &Veltra::DuctorL5::kTraits,
      &Veltra::DuctorR60MK3::kTraits,
      &DisplayEvalBoard::kTraits,
      &Veltra::DuctorN6MK3::kTraits,
      &Ostra::DuctorU::kTraits,
      &Ostra::DuctorHV::kTraits,
      &PulsaMintaMK3::kTraits,
      &PulsaMintaMK1::kTraits,
      &PulsaMintaMK2::kTraits,
      &TESSEL::kTraits,
      &PulsaMK2::kTraits,
      &PulsaMK1::kTraits,
      &Ostra::DuctorTQ5::kTraits,
  };
  int compared = 0;
  for (const Models::ModelTraits* t : models) {
    SCOPED_TRACE(std::string(t->name));
    // The rule is found by the name in the traits, so a model that is renamed there has to be
    // known to drawingRuleOf under the new name.
    const Models::DrawingRule rule = Models::drawingRuleOf(t->name);
    ASSERT_NE(rule.kind, Models::Drawing::Unknown);
    const DeviceModel* row = t->productId != 0 ? findModelByProductId(t->productId) : nullptr;
    // A model with no product id, no row, no display info or no width has nothing to compare. Its
    // drawing rule has still been checked to exist, as that test comes first.
    if (row == nullptr || !row->displayInfo.present() || row->displayInfo.width == 0) continue;
    EXPECT_EQ(rule.width, row->displayInfo.width);
    EXPECT_EQ(rule.height, row->displayInfo.height);
    EXPECT_EQ(t->displays, row->displayInfo.count);
    ++compared;
  }
  // Guards against a run in which each model was skipped and no size was compared.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace YQ::Ember2
