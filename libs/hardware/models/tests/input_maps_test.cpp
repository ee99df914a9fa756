// The direct models' input report maps, through the model classes' input
// path: the tables against the report layouts of the device-model table and
// the models' control counts, a walking-bit property over every input
// report, the reports three models read outside their tables, and the
// examples of the maps.
#include "yq/ember2/models/InputMaps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/HIDReportLayout.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of DeviceEvent. It prints both the int and the float view because the kind decides which one
// means something; source and flag are cast so that they print as numbers, 'M' as 77, for example.
inline void PrintTo(const DeviceEvent& e, std::ostream* os) {
  *os << "{kind " << e.kind << ", number " << e.number << ", int " << e.intValue() << ", float " << e.floatValue()
      << ", word " << e.secondWord() << ", source " << int(e.source) << ", flag " << int(e.flag) << "}";
}
}  // namespace YQ::Ember2

namespace YQ::Ember2::Models {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<DeviceEvent>;

// Events as the listener saw them; a raw report keeps only its id.
struct Recorder {
  // In order of arrival; the bracket checks rely on that order.
  Events events;
  // The listener captures this, so the recorder must stay in place and outlive the device that
  // holds it. The tests declare the recorder before the device, which destroys the device first.
  DeviceEventListener listener() {
    return [this](const DeviceEvent& e) {
      DeviceEvent copy = e;
      // The id goes into number, where a test can read it back: the motor deck test expects 3
      // there.
      if (e.kind == DeviceEvent::RawReport) copy.number = e.report()->reportId();
      events.push_back(copy);
    };
  }
  // The exchange leaves the list empty, so each call returns just the events since the previous
  // one. A call whose result is ignored clears the events of a setup report.
  Events take() { return std::exchange(events, {}); }
};

// One row of the model table. The traits are held by reference, so they have to outlive the table,
// as the static kTraits do.
struct ModelCase {
  InputModel model;
  const ModelTraits& traits;
  std::function<std::unique_ptr<ControllerDevice>(DeviceEventListener)> make;
};

// Hides the concrete device type behind one signature, so that a table can build any model. Each
// call of the returned function makes a fresh device with its own state, which keeps the tests
// independent.
template <class D>
std::function<std::unique_ptr<ControllerDevice>(DeviceEventListener)> maker() {
  return [](DeviceEventListener l) { return std::make_unique<D>(std::move(l)); };
}

// The list is built on the first call and returned by reference, so separate calls give iterators
// into the same vector. The analog test needs this: it takes begin() and end() from two calls.
const std::vector<ModelCase>& models() {
  static const std::vector<ModelCase> all = {
      {InputModel::DuctorU, Ostra::DuctorU::kTraits, maker<Ostra::DuctorU::Device>()},
      {InputModel::DuctorHV, Ostra::DuctorHV::kTraits, maker<Ostra::DuctorHV::Device>()},
      {InputModel::DuctorTQ5, Ostra::DuctorTQ5::kTraits, maker<Ostra::DuctorTQ5::Device>()},
      {InputModel::DuctorTQ6, Ostra::DuctorTQ6::kTraits, maker<Ostra::DuctorTQ6::Device>()},
      {InputModel::DuctorN6MK3, Veltra::DuctorN6MK3::kTraits, maker<Veltra::DuctorN6MK3::Device>()},
      {InputModel::DuctorW9MK2, Veltra::DuctorW9MK2::kTraits, maker<Veltra::DuctorW9MK2::Device>()},
      {InputModel::HB6, Veltra::HB6::kTraits, maker<Veltra::HB6::Device>()},
      {InputModel::HB9, Veltra::HB9::kTraits, maker<Veltra::HB9::Device>()},
      {InputModel::DuctorR16MK3, Veltra::DuctorR16MK3::kTraits, maker<Veltra::DuctorR16MK3::Device>()},
      {InputModel::DuctorR19, Veltra::DuctorR19::kTraits, maker<Veltra::DuctorR19::Device>()},
      {InputModel::DuctorR60MK3, Veltra::DuctorR60MK3::kTraits, maker<Veltra::DuctorR60MK3::Device>()},
      {InputModel::PulsaJam, PulsaJam::kTraits, maker<PulsaJam::Device>()},
      {InputModel::PulsaMK3, PulsaMK3::kTraits, maker<PulsaMK3::Device>()},
      {InputModel::PulsaMintaMK3, PulsaMintaMK3::kTraits, maker<PulsaMintaMK3::Device>()},
      {InputModel::PulsaPlus, PulsaPlus::kTraits, maker<PulsaPlus::Device>()},
  };
  return all;
}

// The input reports of a product's layout text.
std::vector<ReportLayout> inputReports(std::uint16_t productId) {
  const DeviceModel* model = findModelByProductId(productId);
  std::vector<ReportLayout> layouts;
  // An unknown product or one without a layout text gives an empty list rather than a failure
  // here; the callers notice it, either by asserting a non-empty list or by finding a report
  // missing.
  if (!model || !model->reportLayout) return layouts;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(parseReportLayout(layouts, model->reportLayout));
  std::erase_if(layouts, [](const ReportLayout& r) { return r.type != 'I'; });
  return layouts;
}

// A zero in the traits' id list is an empty slot and is skipped. The order stays, and callers take
// front() of the result, so a model needs at least one id that is not zero.
std::vector<std::uint16_t> productIds(const ModelTraits& t) {
  std::vector<std::uint16_t> ids;
  for (std::uint16_t id : t.productIds)
    if (id != 0) ids.push_back(id);
  return ids;
}

// The report ids a model reads outside its table, with the least payload
// each needs (0: any).
std::map<std::uint8_t, std::uint32_t> overrideReports(InputModel model) {
  switch (model) {
    case InputModel::DuctorTQ5:
      // One byte is enough: the first payload byte is the ERP page.
      return {{0x0F, 1}};
    case InputModel::DuctorTQ6:
      return {{0x0F, 1}, {0xAA, 50}};
    case InputModel::DuctorR60MK3:
      // 0x03 is the motor decks' jog report; 0x04 is dropped, so its length does not matter.
      return {{0x03, 59}, {0x04, 0}};
    default:
      return {};
  }
}

// Walks each product id of a model, not just the first, because one map serves all of them while
// their layouts may differ. A fatal assertion inside the loops ends the whole test, so later
// models are not checked after it.
TEST(InputMaps, EveryEntryLiesWithinAnInputReportOfEveryVariant) {
  for (const ModelCase& m : models()) {
    for (std::uint16_t pid : productIds(m.traits)) {
      SCOPED_TRACE(testing::Message() << inputModelName(m.model) << " product " << std::hex << pid);
      const std::vector<ReportLayout> reports = inputReports(pid);
      ASSERT_FALSE(reports.empty());
      for (const InputEntry& e : inputMap(m.model)) {
        const ReportLayout* r = findReport(reports, 'I', e.reportId);
        ASSERT_NE(r, nullptr) << "report " << int(e.reportId);
        EXPECT_LT(e.offset, reportByteSize(*r)) << "report " << int(e.reportId) << " offset " << e.offset;
        // The end may equal the report size: an entry is allowed to finish on the report's last
        // byte, hence LE here but LT for the offset.
        EXPECT_LE(entryEnd(m.model, e), reportByteSize(*r)) << "report " << int(e.reportId) << " offset " << e.offset;
      }
      for (auto [id, least] : overrideReports(m.model)) {
        const ReportLayout* r = findReport(reports, 'I', id);
        ASSERT_NE(r, nullptr) << "report " << int(id);
        // Only a need above one byte is compared, and then for equality: 50 bytes for 0xAA and 59
        // for 0x03 must be the exact report size. For 0 and 1 it is enough that the report exists.
        if (least > 1) {
          EXPECT_EQ(reportByteSize(*r), least) << "report " << int(id);
        }
      }
    }
  }
}

// Adds up the control counts of a map's entries by handler kind and compares each sum with the
// model's configuration, so an entry with a wrong count or a missing entry shows up as a
// difference.
TEST(InputMaps, HandlerCountsMatchTheModelsControlCounts) {
  for (const ModelCase& m : models()) {
    SCOPED_TRACE(inputModelName(m.model));
    std::map<HandlerKind, std::uint32_t> n;
    // Several entries of one kind add up. Looking up a kind without an entry creates a zero, so a
    // model without encoders, say, compares 0 with its configured count.
    for (const InputEntry& e : inputMap(m.model)) n[e.kind] += e.count;
    const ControllerUIConfig& c = m.traits.config;
    const bool keyboard = m.model == InputModel::DuctorU || m.model == InputModel::DuctorHV ||
                          m.model == InputModel::DuctorTQ5 || m.model == InputModel::DuctorTQ6;
    EXPECT_EQ(n[HandlerKind::Button], c.numButtons);
    EXPECT_EQ(n[HandlerKind::Encoder], c.numEncoders);
    EXPECT_EQ(n[HandlerKind::ERP], c.numEndlessKnobs);
    // The keyboards' analog controls and two of their touch strips are not
    // parsed, their pedals are presence flags only.
    const bool analogsUnparsed = m.model == InputModel::DuctorU || m.model == InputModel::DuctorTQ6;
    // The other two keyboards are still compared. The analog cases further down list no keyboard
    // entry, so for those two the configured count has to be 0.
    EXPECT_EQ(n[HandlerKind::Poti] + n[HandlerKind::Fader], analogsUnparsed ? 0u : c.numAnalogControls);
    const bool stripsUnparsed = m.model == InputModel::DuctorHV || m.model == InputModel::DuctorTQ5;
    EXPECT_EQ(n[HandlerKind::Touchstrip], stripsUnparsed ? 0u : c.numTouchStrips);
    EXPECT_EQ(n[HandlerKind::Pedal], keyboard ? 0u : c.numPedals);
    // Pads arrive through one handler of 21 entries.
    EXPECT_EQ(n[HandlerKind::Pad], c.numPads > 0 ? kPadEntryLimit : 0u);
    // A flag entry must exist exactly when the model has a flag layout, and it counts as one.
    EXPECT_EQ(n[HandlerKind::Flag], flagLayout(m.model) ? 1u : 0u);
  }
}

// ---- Walking bits

struct Control {
  // The value is left out on purpose: a press and a release of the same button are the same
  // control here.
  std::uint32_t kind;
  std::int32_t number;
  // Compares kind first, then number. This gives the order that std::set needs to drop repeats.
  friend auto operator<=>(const Control&, const Control&) = default;
};

// The raw report counts as a bracket too, so that filtering with this leaves nothing but control
// events.
bool isBracket(const DeviceEvent& e) {
  return e.kind == DeviceEvent::ReportBegin || e.kind == DeviceEvent::ReportEnd || e.kind == DeviceEvent::RawReport;
}

// Checks the shape of a report's events: the device's brackets around the
// raw report, then each handler's brackets in entry order; returns the
// controls in between.
std::vector<Control> controlsOf(const Events& events, std::uint8_t id, const std::vector<std::uint32_t>& bracketKinds) {
  std::vector<Control> controls;
  // Begin, raw report and end are the least a processed report gives. Returning here also keeps
  // the accesses to front(), events[1] and back() below within the list.
  if (events.size() < 3) {
    ADD_FAILURE() << "report " << int(id) << " without brackets";
    return controls;
  }
  EXPECT_EQ(events.front(), DeviceEvent(DeviceEvent::ReportBegin, 0u, id));
  EXPECT_EQ(events[1].kind, std::uint32_t{DeviceEvent::RawReport});
  EXPECT_EQ(events.back(), DeviceEvent(DeviceEvent::ReportEnd, 0u, id));
  std::vector<std::uint32_t> seenKinds;
  // Starts after the device's begin and raw report and stops before its end, so a report of
  // exactly three events runs no step.
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    const DeviceEvent& e = events[i];
    if (e.kind == DeviceEvent::ReportBegin) {
      // A handler's begin carries its event kind as the value and 0 as the number. The device's
      // own begin is the other way round: value 0 and the report id as the number.
      seenKinds.push_back(static_cast<std::uint32_t>(e.intValue()));
      EXPECT_EQ(e.number, 0);
    } else if (e.kind != DeviceEvent::ReportEnd) {
      controls.push_back({e.kind, e.number});
    }
  }
  // Compares order and repeats as well: two entries of the same kind on one report must give two
  // begin brackets.
  EXPECT_EQ(seenKinds, bracketKinds) << "report " << int(id);
  return controls;
}

// Gives the event kind that a handler announces in its begin bracket. The two jog wheel handlers
// share one kind, and pads announce themselves as pad pressure. Flags fall to the default: their
// events come without brackets, so the caller leaves them out of the expected list.
std::uint32_t bracketKind(HandlerKind k) {
  switch (k) {
    case HandlerKind::Button:
      return DeviceEvent::Button;
    case HandlerKind::Encoder:
      return DeviceEvent::Encoder;
    case HandlerKind::ERP:
      return DeviceEvent::ERP;
    case HandlerKind::Poti:
      return DeviceEvent::Poti;
    case HandlerKind::Fader:
      return DeviceEvent::Fader;
    case HandlerKind::Pedal:
      return DeviceEvent::Pedal;
    case HandlerKind::Touchstrip:
      return DeviceEvent::Touchstrip;
    case HandlerKind::Jogwheel:
    case HandlerKind::MixerJogwheel:
      return DeviceEvent::Jogwheel;
    case HandlerKind::Pad:
      return DeviceEvent::PadPressure;
    default:
      return 0;  // none
  }
}

// The walking-bit oracle, written out per model and input report: the
// payload bits that no handler reads, and the bits a handler reads that
// alone move no control (a touch strip's first word, a jog wheel's time
// bits, the crossfader word's unwatched bits, a root-key bit that makes the
// key invalid). Every other bit moves a control. Bits count from payload
// byte 0: byte x 8 + bit. The reports a model reads outside its table and
// the pad reports are checked elsewhere.
struct Bits {
  std::uint32_t first, last;  // inclusive
};
// Whole bytes as a bit range: bytes(3, 6) is bits 24 to 55.
Bits bytes(std::uint32_t first, std::uint32_t last) { return {8 * first, 8 * last + 7}; }
// Part of one byte: bits(4, 5, 7) is bits 37 to 39.
Bits bits(std::uint32_t byte, std::uint32_t firstBit, std::uint32_t lastBit) {
  return {8 * byte + firstBit, 8 * byte + lastBit};
}

// The walk treats both lists alike, as bits that must move nothing. They are kept apart to record
// why: no handler reads the first, while a handler does read the second.
struct ReportBits {
  std::uint8_t id;
  std::vector<Bits> unparsed;
  std::vector<Bits> quiet;
};

// There is no default case, so a compiler can warn about a model that is not handled. Such a model
// gets an empty list, and the walk then fails at its first table report. Reports read outside the
// tables and pad reports are left out here because the walk does not look them up.
std::vector<ReportBits> payloadBits(InputModel model) {
  // A mixer's wheel: a 32-bit time, then the 32-bit position.
  const std::vector<Bits> mixerTimes = {bytes(3, 6), bytes(11, 14)};
  switch (model) {
    case InputModel::DuctorU:
      // The last range is the sign bit of the root key byte: 0x80 alone reads as -128, which is no
      // valid key. The lower bits give 1 to 64, which are accepted.
      return {{0x01, {bits(4, 5, 7), bytes(21, 26), bits(27, 4, 7)}, {bits(28, 7, 7)}}};
    case InputModel::DuctorHV:
      // The root key rule is the same as above, but the key is in byte 36. Bytes 24 to 35 are also
      // filled with a pattern in the examples test.
      return {{0x01, {bits(4, 5, 7), bytes(21, 22), bits(23, 4, 7), bytes(24, 35)}, {bits(36, 7, 7)}},
              {0x40, {bytes(0, 29)}, {}}};
    case InputModel::DuctorTQ5:
      // With 49 keys only multiples of 12 are root keys: no single bit is.
      return {{0x01, {bits(4, 5, 7), bits(5, 4, 7), bytes(22, 35)}, {bytes(36, 36)}}};
    case InputModel::DuctorTQ6:
      // The root key is in byte 30 here, again with only its sign bit quiet. Report 0x40 has no
      // handler but still gives the device's brackets, so it is listed as wholly unparsed rather
      // than left out.
      return {{0x01, {bits(8, 6, 7), bytes(25, 28), bits(29, 4, 7)}, {bits(30, 7, 7)}},
              {0x02, {bytes(0, 3)}, {bytes(4, 5)}},
              {0x40, {bytes(0, 29)}, {}}};
    case InputModel::DuctorN6MK3:
      return {{0x01, {bits(5, 2, 7)}, {}}};
    case InputModel::DuctorW9MK2:
      return {{0x01, {bits(1, 6, 7)}, {}}};
    case InputModel::HB6:
      return {{0x01, {bits(10, 3, 7)}, {}}, {0x02, {}, {}}, {0x03, {bytes(0, 2)}, mixerTimes}};
    case InputModel::HB9:
      return {{0x01, {}, {}}, {0x02, {}, {}}, {0x03, {bytes(0, 2)}, mixerTimes}};
    case InputModel::DuctorR16MK3:
      // A wheel: ten position bits (byte 0, byte 1 bits 0-1), then time.
      return {{0x01, {}, {bits(12, 2, 7), bytes(13, 14), bits(16, 2, 7), bytes(17, 18)}}, {0x02, {}, {}}};
    case InputModel::DuctorR19:
      // The wheels have the same form as above, two bytes further on: positions begin at bytes 13
      // and 17, and the rest of each four-byte group is time.
      return {{0x01, {bits(9, 7, 7)}, {bits(14, 2, 7), bytes(15, 16), bits(18, 2, 7), bytes(19, 20)}}, {0x02, {}, {}}};
    case InputModel::DuctorR60MK3:
      // Of the crossfader word in bytes 17 and 18 only the lower ten bits are watched, so bits 2
      // to 7 of byte 18 stay quiet.
      return {{0x01, {}, {bits(18, 2, 7)}}, {0x02, {}, {}}};
    case InputModel::PulsaJam:
      // The second report holds eight touch strip groups of six bytes. The first two bytes of
      // each, at 0, 6, 12 and so on up to 42, move nothing alone.
      return {{0x01, {bits(0, 4, 7), bits(15, 7, 7)}, {}},
              {0x02,
               {},
               {bytes(0, 1), bytes(6, 7), bytes(12, 13), bytes(18, 19), bytes(24, 25), bytes(30, 31), bytes(36, 37),
                bytes(42, 43)}},
              {0x40, {bytes(0, 23)}, {}}};
    case InputModel::PulsaMK3:
    case InputModel::PulsaPlus:
      // Bytes 27 and 28 are the touch strip's first word. The two other reports reach no handler,
      // but the walk still checks their brackets.
      return {{0x01, {bits(10, 4, 7)}, {bytes(27, 28)}}, {0x20, {bytes(0, 31)}, {}}, {0x40, {bytes(0, 29)}, {}}};
    case InputModel::PulsaMintaMK3:
      return {{0x01, {bits(5, 1, 7), bits(6, 4, 7)}, {bytes(7, 8)}}};
  }
  return {};
}

bool within(const std::vector<Bits>& ranges, std::uint32_t bit) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Bits& b) { return bit >= b.first && bit <= b.last; });
}

// Sets one payload bit at a time against an all-zero report and compares what moves with the
// oracle. Over all the reports of a model each button number must turn up exactly once, so a
// doubled, missing or shifted button fails even if each single bit looks right.
TEST(InputMaps, EachPayloadBitMovesAtMostOneControlAndEveryButtonOnce) {
  for (const ModelCase& m : models()) {
    SCOPED_TRACE(inputModelName(m.model));
    Recorder rec;
    std::unique_ptr<ControllerDevice> device = m.make(rec.listener());
    const auto overrides = overrideReports(m.model);
    // A multiset, so that a button reached from two different bits appears twice and fails the
    // final comparison.
    std::multiset<std::int32_t> buttons;
    const std::vector<ReportBits> oracle = payloadBits(m.model);
    std::set<std::uint8_t> walked;
    // Only the first product id's layout is walked; the entries are checked against the other
    // variants in the first test.
    for (const ReportLayout& layout : inputReports(productIds(m.traits).front())) {
      const std::uint8_t id = layout.id;
      const bool padReport = std::any_of(inputMap(m.model).begin(), inputMap(m.model).end(), [&](const InputEntry& e) {
        return e.reportId == id && e.kind == HandlerKind::Pad;
      });
      // A pad report is a list of entries that ends at a zero entry, so a single bit says little
      // about one control there.
      if (padReport) continue;
      SCOPED_TRACE(testing::Message() << "report " << int(id));
      const auto expected = std::find_if(oracle.begin(), oracle.end(), [&](const ReportBits& r) { return r.id == id; });
      // Only a table report has to be in the oracle. For the other reports the iterator may be
      // end(), and the loop below leaves before it is used.
      if (!overrides.count(id)) {
        ASSERT_NE(expected, oracle.end()) << "a report the oracle does not list";
        walked.insert(id);
      }
      const std::size_t length = reportByteSize(layout);
      std::vector<std::uint32_t> kinds;
      for (const InputEntry& e : inputMap(m.model)) {
        // One bracket per entry that starts inside the report, in map order. The list is expected
        // for every bit, as handlers bracket their run even when nothing changes.
        if (e.reportId == id && e.offset < length && bracketKind(e.kind) != 0) kinds.push_back(bracketKind(e.kind));
      }
      const HIDReport zero(length, id);
      device->processInputReport(zero);
      // Drops whatever the first report after construction gives, so that the walk starts from a
      // known zero state.
      rec.take();
      for (std::size_t bit = 0; bit < 8 * length; ++bit) {
        SCOPED_TRACE(testing::Message() << "byte " << bit / 8 << " bit " << bit % 8);
        HIDReport one = zero;
        // Byte 0 of a report is its id, so payload byte n is at n + 1. Bit 11, for example, is
        // payload byte 1 bit 3 and sets one[2] to 0x08.
        one[1 + bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        device->processInputReport(one);
        const Events events = rec.take();
        // Goes back to zero before the next bit, so that each step differs from the last state by
        // one bit. The release events are dropped, or each button would be counted twice.
        device->processInputReport(zero);
        rec.take();
        if (overrides.count(id)) {
          // Only the ERP page's byte moves anything, and only its page.
          for (const DeviceEvent& e : events) {
            // Bits 0 to 7 of the first byte are the page itself, so bit 3 must report page 8. The
            // jog report 0x03 is exempt from the check because its events have their own test; the
            // remaining reports must give no event at all.
            if (id == 0x0F) {
              EXPECT_EQ(e, DeviceEvent(DeviceEvent::IntValue, std::int32_t(fourCC("CPag")), std::int32_t(1 << bit)));
            } else if (id != 0x03) {
              ADD_FAILURE() << "an event from a dropped report";
            }
          }
          if (id == 0x0F) {
            EXPECT_EQ(events.size(), bit < 8 ? 1u : 0u);
          }
          continue;
        }
        // The set merges repeated events of one control, so a control that reports twice in one
        // report still counts as one.
        std::set<Control> controls;
        for (const Control& c : controlsOf(events, id, kinds)) controls.insert(c);
        const auto at = static_cast<std::uint32_t>(bit);
        if (within(expected->unparsed, at) || within(expected->quiet, at)) {
          EXPECT_TRUE(controls.empty());
        } else {
          EXPECT_FALSE(controls.empty()) << "a bit that should move a control";
        }
        std::set<Control> others;
        for (const Control& c : controls) {
          if (c.kind == DeviceEvent::Button) {
            buttons.insert(c.number);
          } else if (c.kind != DeviceEvent::IntValue) {
            others.insert(c);
          }
        }
        // Counts by subtraction: all controls less those that are neither button nor status, less
        // the status values. For bit 0 of byte 16 on the R60 MK3 there are 2 controls, button 128
        // and a status flag: 2 - 0 - 1 leaves 1 button and then 1 flag.
        const std::size_t buttonCount = controls.size() - others.size() -
                                        std::count_if(controls.begin(), controls.end(),
                                                      [](const Control& c) { return c.kind == DeviceEvent::IntValue; });
        const std::size_t flags = controls.size() - others.size() - buttonCount;
        // One control; a status flag may share its bit with a button.
        EXPECT_LE(others.size() + buttonCount, 1u);
        EXPECT_LE(flags, 1u);
        // A status value may come alone, as a root key does, or with a button, but not with an
        // encoder, knob or other moving control.
        if (flags == 1) {
          EXPECT_TRUE(others.empty());
        }
      }
    }
    std::multiset<std::int32_t> expected;
    // Button numbers must run from 0 to numButtons - 1 without gaps, each from one bit.
    for (std::uint32_t b = 0; b < m.traits.config.numButtons; ++b) expected.insert(static_cast<std::int32_t>(b));
    EXPECT_EQ(buttons, expected);
    // Catches an oracle row for a report that the layout does not have or that the walk skipped.
    for (const ReportBits& r : oracle) EXPECT_EQ(walked.count(r.id), 1u) << "report " << int(r.id) << " not walked";
  }
}

// ---- The examples of the maps

DeviceEvent status(const char (&code)[5], std::int32_t value) {
  // The parameter type admits only literals of four characters plus the terminator, so a shorter
  // code is padded, as in "Pdl ".
  return DeviceEvent(DeviceEvent::IntValue, static_cast<std::int32_t>(fourCC(code)), value);
}

// The control events of one report (brackets and raw report dropped).
Events controlEvents(ControllerDevice& device, Recorder& rec, std::uint8_t id, Bytes payload) {
  // The payload comes without the id. Handlers report changes against the previous report, so most
  // tests send a resting report first and ignore its result. Events left from earlier direct calls
  // would be returned too, so those have to be taken first.
  device.processInputReport(HIDReport(id, payload));
  Events events;
  for (const DeviceEvent& e : rec.take())
    if (!isBracket(e)) events.push_back(e);
  return events;
}

// Builds a payload of n zero bytes and then sets the listed ones as position and value. Positions
// are not checked and must be below n.
Bytes zeros(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set = {}) {
  Bytes b(n, 0);
  for (auto [at, v] : set) b[at] = v;
  return b;
}

TEST(InputMaps, ExamplesOfTheMaps) {
  const DeviceEvent btn = DeviceEvent(DeviceEvent::Button, 0, true);
  auto button = [&](std::int32_t n, bool p) { return DeviceEvent(DeviceEvent::Button, n, p); };
  {
    SCOPED_TRACE("R60 MK3 byte 16 and the crossfader switches");
    Recorder rec;
    Veltra::DuctorR60MK3::Device d(rec.listener());
    controlEvents(d, rec, 1, zeros(22));
    // 0x41 has bits 0 and 6 set. Button numbers here are 8 x byte + bit, so byte 16 gives 128 and
    // 134. The button events come before the status flags.
    EXPECT_EQ(controlEvents(d, rec, 1, zeros(22, {{16, 0x41}})),
              (Events{button(128, true), button(134, true), status("PhnA", 1), status("MicR", 1)}));
    // Byte 16 keeps its value, so its buttons stay silent. Bytes 17 and 18 form the word 0x0231,
    // which splits into 1 in bits 0 to 3, 3 in bits 4 to 7 and 2 in bits 8 and 9.
    EXPECT_EQ(controlEvents(d, rec, 1, zeros(22, {{16, 0x41}, {17, 0x31}, {18, 0x02}})),
              (Events{status("XFCV", 2), status("XFAA", 3), status("XFAD", 1)}));
    EXPECT_EQ(d.inputFlags().selector.load(), 0x0231);
    // Identical reports give their events once.
    EXPECT_EQ(controlEvents(d, rec, 1, zeros(22, {{16, 0x41}, {17, 0x31}, {18, 0x02}})), Events{});
    // After a reset the first report reports the set bits again.
    d.resetHandlers();
    const Events again = controlEvents(d, rec, 1, zeros(22, {{16, 0x41}, {17, 0x31}, {18, 0x02}}));
    // Counts single events rather than comparing the list, because the reset makes other set
    // controls report again as well.
    EXPECT_EQ(std::count(again.begin(), again.end(), status("PhnA", 1)), 1);
    EXPECT_EQ(std::count(again.begin(), again.end(), status("XFCV", 2)), 1);
  }
  {
    SCOPED_TRACE("R19 byte 9");
    Recorder rec;
    Veltra::DuctorR19::Device d(rec.listener());
    controlEvents(d, rec, 1, zeros(21));
    // Bit 6 is left out because it alone carries a status flag; it is checked after the loop.
    for (int bit : {0, 1, 2, 3, 4, 5, 7}) {
      const Events events = controlEvents(d, rec, 1, zeros(21, {{9, std::uint8_t(1 << bit)}}));
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [](const DeviceEvent& e) { return e.kind == DeviceEvent::IntValue; }),
                0)
          << bit;
      controlEvents(d, rec, 1, zeros(21));
    }
    // Bit 6 of byte 9 is button 8 x 9 + 6 = 78.
    EXPECT_EQ(controlEvents(d, rec, 1, zeros(21, {{9, 0x40}})), (Events{button(78, true), status("MicD", 1)}));
  }
  {
    SCOPED_TRACE("Pulsa Plus DC input right after a reset");
    Recorder rec;
    PulsaPlus::Device d(rec.listener());
    d.resetHandlers();
    // No resting report comes first here: the reset alone has to give the state that the first
    // report is compared with. Byte 7 bit 7 is button 63.
    const Events events = controlEvents(d, rec, 1, zeros(41, {{7, 0x80}}));
    EXPECT_EQ(events, (Events{button(63, true), status("DCIn", 1)}));
  }
  {
    SCOPED_TRACE("Pulsa MK3 pedal flag after the knobs; knobs 8 to 10 at 4095");
    Recorder rec;
    PulsaMK3::Device d(rec.listener());
    controlEvents(d, rec, 1, zeros(41));
    const Events events = controlEvents(
        d, rec, 1, zeros(41, {{0, 0x02}, {35, 0xFF}, {36, 0x0F}, {37, 0xFF}, {38, 0x0F}, {39, 0xFF}, {40, 0x0F}}));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], button(1, true));
    // 0xFF then 0x0F is 4095 with the low byte first, the top reading at a maximum of 4096, hence
    // exactly 1.0. The order matters too: button, knobs, then the pedal flag, though button and
    // flag come from the same bit.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(events[1 + k], DeviceEvent(DeviceEvent::Poti, 8 + k, 1.0f));
    EXPECT_EQ(events[4], status("Pdl ", 1));
  }
  {
    SCOPED_TRACE("a pad list ends at a zero entry");
    Recorder rec;
    PulsaMK3::Device d(rec.listener());
    // Entries take three bytes. The first is pad 3, the second at bytes 3 to 5 is all zero and
    // ends the list, so pad 5 at byte 6 must not be reported.
    Bytes pads = zeros(63, {{0, 3}, {1, 0x0F}, {2, 0xFF}, {6, 5}, {7, 0x0F}, {8, 0xFF}});
    const Events events = controlEvents(d, rec, 2, pads);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 3);
    // Here the first entry is already zero, so the filled second entry is ignored.
    EXPECT_EQ(controlEvents(d, rec, 2, zeros(63, {{3, 4}, {4, 0x0F}, {5, 0xFF}})), Events{});
  }
  {
    SCOPED_TRACE("W9 MK2 faders are 13 to 15");
    Recorder rec;
    Veltra::DuctorW9MK2::Device d(rec.listener());
    controlEvents(d, rec, 1, zeros(34));
    // Only the low bytes are set, which is enough to move each fader; the loop checks kinds and
    // numbers, not values.
    const Events events = controlEvents(d, rec, 1, zeros(34, {{28, 0xFF}, {30, 0xFF}, {32, 0xFF}}));
    ASSERT_EQ(events.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(events[k].kind, std::uint32_t{DeviceEvent::Fader});
      EXPECT_EQ(events[k].number, 13 + k);
    }
  }
  {
    SCOPED_TRACE("keyboards: TQ6 sustain pedal and bits 6-7 of byte 8; HV bytes 24-35");
    Recorder rec;
    Ostra::DuctorTQ6::Device tq6(rec.listener());
    // The root key byte stays at 48, its value after construction, so that no root key event mixes
    // with the ones under test.
    controlEvents(tq6, rec, 1, zeros(31, {{30, 48}}));
    // Bit 3 of byte 8 is button 8 x 8 + 3 = 67, and the same bit raises the pedal flag.
    EXPECT_EQ(controlEvents(tq6, rec, 1, zeros(31, {{8, 0x08}, {30, 48}})),
              (Events{button(67, true), status("PdlB", 1)}));
    // 0xC8 is the former 0x08 with bits 6 and 7 added, so silence shows that those two bits are
    // not read.
    EXPECT_EQ(controlEvents(tq6, rec, 1, zeros(31, {{8, 0xC8}, {30, 48}})), Events{});
    Ostra::DuctorHV::Device hv(rec.listener());
    controlEvents(hv, rec, 1, zeros(37, {{36, 48}}));
    Bytes unparsed = zeros(37, {{36, 48}});
    for (std::size_t i = 24; i < 36; ++i) unparsed[i] = 0xA5;
    EXPECT_EQ(controlEvents(hv, rec, 1, unparsed), Events{});
    (void)btn;
  }
}

// Half scale tells the analog maxima apart: a reading of 2048 is
// 2048 / 4095 of full scale on the groove boxes (maximum 4096) and
// 2048 / 4094 on the DJ models (maximum 4095).
TEST(InputMaps, HalfScaleReadingsFollowEachModelsAnalogMaximum) {
  // The two quotients differ only slightly, so a model given the other maximum fails just because
  // the values are compared as they are, without a tolerance.
  constexpr float kGroove = 2048.0f / 4095.0f;
  constexpr float kDj = 2048.0f / 4094.0f;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ControllerDevice>(DeviceEventListener)> make;
    std::uint8_t id;
    std::size_t length;
    std::size_t offset;
    std::uint32_t kind;
    std::int32_t number;
    float value;
  };
  const Case cases[] = {
      {"Pulsa MK3 pedal", maker<PulsaMK3::Device>(), 1, 41, 33, DeviceEvent::Pedal, 0, kGroove},
      {"Pulsa MK3 knob 8", maker<PulsaMK3::Device>(), 1, 41, 35, DeviceEvent::Poti, 8, kGroove},
      {"Pulsa MK3 knob 10", maker<PulsaMK3::Device>(), 1, 41, 39, DeviceEvent::Poti, 10, kGroove},
      {"Pulsa Plus pedal", maker<PulsaPlus::Device>(), 1, 41, 33, DeviceEvent::Pedal, 0, kGroove},
      {"Pulsa Plus knob 9", maker<PulsaPlus::Device>(), 1, 41, 37, DeviceEvent::Poti, 9, kGroove},
      {"W9 MK2 knob 0", maker<Veltra::DuctorW9MK2::Device>(), 1, 34, 2, DeviceEvent::Poti, 0, kDj},
      {"W9 MK2 fader 13", maker<Veltra::DuctorW9MK2::Device>(), 1, 34, 28, DeviceEvent::Fader, 13, kDj},
      {"HB6 fader 21", maker<Veltra::HB6::Device>(), 2, 52, 42, DeviceEvent::Fader, 21, kDj},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const std::unique_ptr<ControllerDevice> d = c.make(rec.listener());
    controlEvents(*d, rec, c.id, zeros(c.length));
    // Readings are stored low byte first, so 0x08 in the second byte alone is 0x0800, or 2048.
    EXPECT_EQ(controlEvents(*d, rec, c.id, zeros(c.length, {{c.offset + 1, 0x08}})),
              (Events{DeviceEvent(c.kind, c.number, c.value)}));
  }
}

// Every analog entry of the maps with the maximum its controls read up to
// (the top reading is maximum - 1, full scale): each control of the entry
// reads maximum / 2 as (maximum / 2) / (maximum - 1), exactly one half on
// the DJ models (maximum 4095), and maximum - 1 as full scale.
TEST(InputMaps, EveryAnalogEntryReachesHalfAndFullScaleAtItsMaximum) {
  // The first control number and the maximum are stated here by hand, independent of the map, so
  // that a wrong number or scale in the map cannot confirm itself.
  struct Case {
    InputModel model;
    std::uint8_t reportId;
    std::uint32_t offset;
    HandlerKind kind;
    std::uint32_t firstNumber;
    std::uint32_t maximum;
  };
  using K = HandlerKind;
  const Case cases[] = {
      {InputModel::DuctorN6MK3, 0x01, 8, K::Poti, 0, 4095},    {InputModel::DuctorW9MK2, 0x01, 2, K::Poti, 0, 4095},
      {InputModel::DuctorW9MK2, 0x01, 28, K::Fader, 13, 4095}, {InputModel::HB6, 0x02, 0, K::Poti, 0, 4095},
      {InputModel::HB6, 0x02, 42, K::Fader, 21, 4095},         {InputModel::HB9, 0x02, 0, K::Poti, 0, 4095},
      {InputModel::HB9, 0x02, 64, K::Fader, 32, 4095},         {InputModel::DuctorR16MK3, 0x02, 0, K::Poti, 0, 4095},
      {InputModel::DuctorR19, 0x02, 0, K::Poti, 0, 4095},      {InputModel::DuctorR60MK3, 0x02, 0, K::Poti, 0, 4095},
      {InputModel::PulsaMK3, 0x01, 33, K::Pedal, 0, 4096},     {InputModel::PulsaMK3, 0x01, 35, K::Poti, 8, 4096},
      {InputModel::PulsaPlus, 0x01, 33, K::Pedal, 0, 4096},    {InputModel::PulsaPlus, 0x01, 35, K::Poti, 8, 4096},
  };
  const auto analog = [](HandlerKind k) { return k == K::Poti || k == K::Fader || k == K::Pedal; };
  // The cases cover every analog entry.
  std::size_t entries = 0;
  for (InputModel model : kInputModels) {
    for (const InputEntry& e : inputMap(model)) entries += analog(e.kind) ? 1 : 0;
  }
  // Each case must find its own entry below, so equal totals mean that no analog entry is left
  // out. A new analog entry in a map needs a new case.
  EXPECT_EQ(std::size(cases), entries);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << inputModelName(c.model) << " report " << int(c.reportId) << " offset "
                                    << c.offset);
    const std::span<const InputEntry> map = inputMap(c.model);
    // The expected kind is not part of the search. A knob entry mapped as a fader is therefore
    // found and then fails on its kind, not as a missing entry.
    const auto entry = std::find_if(map.begin(), map.end(), [&](const InputEntry& e) {
      return e.reportId == c.reportId && e.offset == c.offset && analog(e.kind);
    });
    ASSERT_NE(entry, map.end());
    ASSERT_EQ(entry->kind, c.kind);
    const auto model =
        std::find_if(models().begin(), models().end(), [&](const ModelCase& m) { return m.model == c.model; });
    ASSERT_NE(model, models().end());
    const std::vector<ReportLayout> reports = inputReports(productIds(model->traits).front());
    const ReportLayout* layout = findReport(reports, 'I', c.reportId);
    ASSERT_NE(layout, nullptr);
    const std::size_t length = reportByteSize(*layout);

    Recorder rec;
    const std::unique_ptr<ControllerDevice> device = model->make(rec.listener());
    controlEvents(*device, rec, c.reportId, zeros(length));
    const std::uint32_t kind = bracketKind(c.kind);
    // Integer division: 4095 / 2 is 2047, and 2047 / 4094 is exactly one half. For 4096 it is 2048
    // / 4095, slightly more.
    const std::uint32_t half = c.maximum / 2;
    const std::uint32_t top = c.maximum - 1;
    for (std::uint32_t k = 0; k < entry->count; ++k) {
      SCOPED_TRACE(testing::Message() << "control " << k);
      const std::int32_t number = static_cast<std::int32_t>(c.firstNumber + k);
      // Each control takes two bytes: the second W9 MK2 fader, number 14, is at 28 + 2 = 30.
      const std::size_t at = c.offset + 2 * k;
      // Sends a report in which only this control is off zero and returns its events. As the
      // neighbours do not change, each expectation below is a list of exactly one event.
      const auto reading = [&](std::uint32_t value) {
        Bytes payload = zeros(length);
        payload[at] = static_cast<std::uint8_t>(value);
        payload[at + 1] = static_cast<std::uint8_t>(value >> 8);
        return controlEvents(*device, rec, c.reportId, payload);
      };
      EXPECT_EQ(reading(half), (Events{DeviceEvent(kind, number, static_cast<float>(half) / static_cast<float>(top))}));
      EXPECT_EQ(reading(top), (Events{DeviceEvent(kind, number, 1.0f)}));
      // One step below the top must stay below full scale, which shows that the scaling does not
      // round the upper end up to 1.
      EXPECT_EQ(reading(top - 1),
                (Events{DeviceEvent(kind, number, static_cast<float>(top - 1) / static_cast<float>(top))}));
      // Also puts the control back at rest, so that the next one starts from an all-zero report.
      EXPECT_EQ(reading(0), (Events{DeviceEvent(kind, number, 0.0f)}));
    }
  }
}

// Sends root key bytes through the full input path and checks both the event and the stored key.
// The byte is signed, so 0xFD is -3 and 0xFC is -4; at -4 each keyboard refuses it.
TEST(InputMaps, RootKeysThroughTheKeyboards) {
  struct Case {
    InputModel model;
    std::uint8_t byte;
    bool accepted;
  };
  // The four devices share one recorder. This works because one device at a time gets a report and
  // its events are taken at once.
  Recorder rec;
  Ostra::DuctorU::Device u(rec.listener());
  Ostra::DuctorHV::Device hv(rec.listener());
  Ostra::DuctorTQ5::Device tq5(rec.listener());
  Ostra::DuctorTQ6::Device tq6(rec.listener());
  struct Model {
    ControllerDevice& device;
    const InputFlags& flags;
    std::size_t length;
    // Position of the root key byte, the last byte of each of these payloads.
    std::size_t at;
  };
  std::map<InputModel, Model> byModel = {{InputModel::DuctorU, {u, u.inputFlags(), 29, 28}},
                                         {InputModel::DuctorHV, {hv, hv.inputFlags(), 37, 36}},
                                         {InputModel::DuctorTQ5, {tq5, tq5.inputFlags(), 37, 36}},
                                         {InputModel::DuctorTQ6, {tq6, tq6.inputFlags(), 31, 30}}};
  EXPECT_EQ(hv.inputFlags().keyCount.load(), 32u);
  EXPECT_EQ(u.inputFlags().keyCount.load(), 49u);
  // TQ5 at 49 keys: multiples of 12 only.
  for (const Case& c : std::vector<Case>{{InputModel::DuctorTQ5, 12, true},
                                         {InputModel::DuctorTQ5, 13, false},
                                         {InputModel::DuctorTQ5, 0xFD, false},
                                         {InputModel::DuctorTQ5, 0xFC, false},
                                         {InputModel::DuctorU, 0xFD, true},
                                         {InputModel::DuctorU, 0xFC, false},
                                         {InputModel::DuctorHV, 0xFD, true},
                                         {InputModel::DuctorHV, 0xFC, false},
                                         {InputModel::DuctorTQ6, 0xFD, true},
                                         {InputModel::DuctorTQ6, 0xFC, false}}) {
    SCOPED_TRACE(testing::Message() << inputModelName(c.model) << " " << int(c.byte));
    Model& m = byModel.at(c.model);
    // The reset and a report with key 48 give each case the same start, whatever key the previous
    // case left behind.
    m.device.resetHandlers();
    controlEvents(m.device, rec, 1, [&] {
      Bytes b = zeros(m.length);
      b[m.at] = 48;
      return b;
    }());
    Bytes b = zeros(m.length);
    b[m.at] = c.byte;
    const Events events = controlEvents(m.device, rec, 1, b);
    const int key = static_cast<std::int8_t>(c.byte);
    // An accepted key gives one event and is stored; a refused one gives no event and leaves 48 in
    // place.
    EXPECT_EQ(events, c.accepted ? Events{status("RKey", key)} : Events{});
    EXPECT_EQ(m.flags.rootKey.load(), c.accepted ? key : 48);
  }
}

// Checks the state that the first report is compared with, before any report arrives. The devices
// are built with an empty listener, which has to be accepted.
TEST(InputMaps, StateAfterConstruction) {
  Ostra::DuctorU::Device u({});
  Ostra::DuctorHV::Device hv({});
  EXPECT_EQ(u.inputFlags().keyCount.load(), 49u);
  EXPECT_EQ(hv.inputFlags().keyCount.load(), 32u);
  EXPECT_EQ(u.inputFlags().rootKey.load(), 48);
  EXPECT_EQ(hv.inputFlags().rootKey.load(), 48);
  Ostra::DuctorTQ5::Device tq5({});
  EXPECT_EQ(static_cast<HIDDisplayImplementation&>(tq5).getBacklight(0), 100u);
  EXPECT_EQ(tq5.inputFlags().erpPage.load(), 0);
  Veltra::DuctorR60MK3::Device r60({});
  // The stored level starts equal to the computed one; a level event is due only once the two
  // differ.
  EXPECT_EQ(r60.jogLevel(), static_cast<std::uint32_t>(jogDriveLevel(r60)));
  EXPECT_EQ(r60.inputFlags().selector.load(), 0);
}

// ---- Reports outside the tables

TEST(InputMaps, TheKeyboardsErpPageAndDroppedReports) {
  Recorder rec;
  Ostra::DuctorTQ5::Device tq5(rec.listener());
  tq5.processInputReport(HIDReport(0x0F, Bytes{2, 0, 0}));
  // The page event comes alone, without brackets or a raw report, since this report does not take
  // the table path.
  EXPECT_EQ(rec.take(), Events{status("CPag", 2)});
  tq5.processInputReport(HIDReport(0x0F, Bytes{2, 0, 0}));
  // The same page again is no change and gives nothing.
  EXPECT_EQ(rec.take(), Events{});
  tq5.processInputReport(HIDReport(0x20, zeros(32, {{0, 0xFF}})));
  // Report 0x20 is dropped before the input path, so not even brackets appear.
  EXPECT_EQ(rec.take(), Events{});
  EXPECT_EQ(tq5.inputFlags().erpPage.load(), 2);
  // A reset on open puts the page back to 0.
  tq5.resetHandlers();
  EXPECT_EQ(tq5.inputFlags().erpPage.load(), 0);

  Ostra::DuctorTQ6::Device tq6(rec.listener());
  std::vector<Bytes> forwarded;
  // The bytes are copied inside the callback because the span only views the report, and the
  // reports below are temporaries.
  tq6.setVendorReportForward([&](std::span<const std::uint8_t> p) { forwarded.emplace_back(p.begin(), p.end()); });
  // One byte short of the 50 required, so it must not be forwarded. The first bytes, 7 and 8, tell
  // which of the two reports got through.
  tq6.processInputReport(HIDReport(0xAA, zeros(49, {{0, 7}})));
  tq6.processInputReport(HIDReport(0xAA, zeros(50, {{0, 8}})));
  EXPECT_EQ(rec.take(), Events{});
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], zeros(50, {{0, 8}}));
  tq6.processInputReport(HIDReport(0x0F, Bytes{3}));
  EXPECT_EQ(rec.take(), Events{status("CPag", 3)});
  // Report 0x40 takes the input path: brackets and raw report only.
  tq6.processInputReport(HIDReport(0x40, zeros(30)));
  EXPECT_EQ(rec.take().size(), 3u);
}

// A jog-wheel report of the motor decks: both decks ready, deck 0 at
// `counts`, touched or not.
Bytes jogReport(std::uint16_t counts, bool touched) {
  // 59 bytes is the least payload that the jog path accepts.
  Bytes p(59, 0);
  // Low byte first: 300 is 0x012C, so byte 15 is 0x2C and byte 16 is 0x01.
  p[15] = static_cast<std::uint8_t>(counts);
  p[16] = static_cast<std::uint8_t>(counts >> 8);
  p[4] = touched ? 1 : 0;
  return p;
}

// Follows one device through a series of jog reports. The steps depend on each other: each report
// is compared with the position and level left by the one before, so their order must stay.
TEST(InputMaps, TheMotorDecksReportBetweenBracketsWithTheirLevel) {
  Recorder rec;
  Veltra::DuctorR60MK3::Device d(rec.listener());
  std::vector<HIDReport> written;
  // Short and dropped reports give nothing.
  d.processInputReport(HIDReport(0x03, zeros(58)));
  // Report 0x04 is dropped whatever its length.
  d.processInputReport(HIDReport(0x04, zeros(39)));
  EXPECT_EQ(rec.take(), Events{});

  const DeviceEvent begins(DeviceEvent::ReportBegin, 0u, std::uint8_t{3});
  const DeviceEvent ends(DeviceEvent::ReportEnd, 0u, std::uint8_t{3});
  // The inner brackets carry their value in the first place and number 0, while the outer ones
  // carry value 0 and the report id.
  const DeviceEvent jogBegins(DeviceEvent::ReportBegin, std::uint32_t{14}, std::uint8_t{0});
  const DeviceEvent jogEnds(DeviceEvent::ReportEnd, std::uint32_t{14}, std::uint8_t{0});
  // Sets the resting position 0 for deck 0, against which the later move to 100 counts.
  d.processInputReport(HIDReport(0x03, jogReport(0, false)));
  Events events = rec.take();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), begins);
  EXPECT_EQ(events[1].kind, std::uint32_t{DeviceEvent::RawReport});
  EXPECT_EQ(events[1].number, 3);
  EXPECT_EQ(events.back(), ends);
  const std::uint32_t level = d.jogLevel();
  EXPECT_EQ(level, static_cast<std::uint32_t>(jogDriveLevel(d)));

  // The level changes: one 'JOGT' before the end bracket, once.
  d.setBothDecks(1.1f);
  d.processInputReport(HIDReport(0x03, jogReport(0, false)));
  events = rec.take();
  EXPECT_EQ(std::count(events.begin(), events.end(), status("JOGT", 255)), 1);
  // The last event is the end bracket, so the one before it has to be the level.
  EXPECT_EQ(events.end()[-2], status("JOGT", 255));
  d.processInputReport(HIDReport(0x03, jogReport(0, false)));
  events = rec.take();
  // The level was reported by the previous report and has not changed since.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const DeviceEvent& e) { return e.kind == DeviceEvent::IntValue; }),
      0);

  // Deck 0 moves and is touched: its jog event between the converter's
  // brackets, inside the report's.
  d.processInputReport(HIDReport(0x03, jogReport(100, true)));
  events = rec.take();
  DeviceEvent moved(DeviceEvent::Jogwheel, 0, std::int32_t{100});
  moved.source = 'M';
  moved.flag = 1;
  const auto at =
      std::find_if(events.begin(), events.end(), [](const DeviceEvent& e) { return e.kind == DeviceEvent::Jogwheel; });
  // Must be fatal: the lines below dereference the iterator and look at its neighbours.
  ASSERT_NE(at, events.end());
  EXPECT_EQ(at->number, 0);
  EXPECT_EQ(at->intValue(), 100);
  EXPECT_EQ(at->source, 'M');
  EXPECT_EQ(at->flag, 1);
  EXPECT_EQ(at[-1], jogBegins);
  EXPECT_EQ(at[1], jogEnds);
  EXPECT_EQ(events.front(), begins);
  EXPECT_EQ(events.back(), ends);

  // A filter that takes the report keeps everything from the listener.
  d.setReportFilter([](const HIDReport&) { return true; });
  // The touch is released in this report, which would be a change to deliver, yet not even the
  // brackets or the raw report come through.
  d.processInputReport(HIDReport(0x03, jogReport(100, false)));
  EXPECT_EQ(rec.take(), Events{});
  d.setReportFilter({});

  // After an empty listener nothing is delivered, jog events included.
  d.setEventCallback({});
  // One report for the jog path and one for the table path, both with changes, so that silence is
  // shown for both ways to the listener.
  d.processInputReport(HIDReport(0x03, jogReport(300, true)));
  d.processInputReport(HIDReport(0x01, zeros(22, {{0, 1}})));
  EXPECT_EQ(rec.take(), Events{});
}

}  // namespace
}  // namespace YQ::Ember2::Models
