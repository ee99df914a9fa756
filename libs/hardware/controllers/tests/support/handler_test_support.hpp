#pragma once
// Helpers of the control-handler tests: a listener that records events, a
// capture of the hardware log with the handlers' channels on, and a runner
// for tables of reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "yq/ember2/ControlHandler.hpp"
#include "yq/ember2/DeviceEvent.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {

// For readable failures.
inline void PrintTo(const DeviceEvent& e, std::ostream* os) {
  *os << "{kind " << e.kind << ", number " << e.number << ", int " << e.intValue() << ", float " << e.floatValue()
      << ", word " << e.secondWord() << ", source " << int(e.source) << ", flag " << int(e.flag) << "}";
}

}  // namespace YQ::Ember2

namespace handler_test {

using Bytes = std::vector<std::uint8_t>;
using YQ::Ember2::DeviceEvent;
using Events = std::vector<DeviceEvent>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Little-endian 16-bit words.
inline Bytes le16(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) {
    b.push_back(static_cast<std::uint8_t>(w));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return b;
}

struct Recorder {
  Events events;
  YQ::Ember2::DeviceEventListener listener() {
    return [this](const DeviceEvent& e) { events.push_back(e); };
  }
  Events take() { return std::exchange(events, {}); }
};

// The hardware log at level 1 with every channel of the handlers on.
class LogCapture : public hardware_test::LogCapture {
 public:
  LogCapture()
      : hardware_test::LogCapture(
            1, {"Button.Event", "Encoder.Event", "ERP.Data", "ERP.Event", "Poti.Data", "Poti.Event", "Fader.Data",
                "Fader.Event", "Pedal.Data", "Pedal.Event", "Pad.Switch.Event", "Pad.Hit.Event", "Pad.Pressure.Event",
                "Touch.Event", "Jogwheel.Event"}) {}
};

// One report: its payload, the events parse sends and the log it writes.
struct Step {
  Bytes payload;
  Events events;
  std::string log;
};

// Runs the steps through parse at `offset`, one after the other.
inline void runSteps(YQ::Ember2::ControlHandler& handler, Recorder& recorder, unsigned offset,
                     const std::vector<Step>& steps) {
  LogCapture log;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "report " << i);
    handler.parse(steps[i].payload, offset);
    EXPECT_EQ(recorder.take(), steps[i].events);
    EXPECT_EQ(log.take(), steps[i].log);
  }
}

// For every pair of readings 0..n-1 (as `encode` lays them out): a reset
// handler takes the first reading silently; the second sends nothing when it
// is the same and otherwise one event whose step (read by `stepOf`) lies in
// lo..hi and lands on the second reading modulo n.
template <typename Encode, typename StepOf>
void expectStepsWrap(YQ::Ember2::ControlHandler& handler, Recorder& recorder, int n, int lo, int hi, Encode encode,
                     StepOf stepOf) {
  for (int from = 0; from < n; ++from) {
    const Bytes first = encode(from);
    for (int to = 0; to < n; ++to) {
      handler.reset();
      handler.parse(first, 0);
      handler.parse(encode(to), 0);
      if (from == to) {
        ASSERT_TRUE(recorder.events.empty()) << from;
        continue;
      }
      ASSERT_EQ(recorder.events.size(), 1u) << from << " -> " << to;
      const int step = stepOf(recorder.events[0]);
      recorder.events.clear();
      ASSERT_GE(step, lo) << from << " -> " << to;
      ASSERT_LE(step, hi) << from << " -> " << to;
      ASSERT_EQ(((from + step) % n + n) % n, to) << from << " -> " << to;
    }
  }
}

inline DeviceEvent begins(std::uint32_t kind) { return DeviceEvent(DeviceEvent::ReportBegin, kind, std::uint8_t{0}); }
inline DeviceEvent ends(std::uint32_t kind) { return DeviceEvent(DeviceEvent::ReportEnd, kind, std::uint8_t{0}); }

inline DeviceEvent jogEvent(std::int32_t number, std::int32_t step, std::uint32_t time, std::uint8_t source) {
  DeviceEvent e(DeviceEvent::Jogwheel, number, step);
  e.setSecondWord(time);
  e.source = source;
  return e;
}

inline DeviceEvent touchEvent(std::int32_t number, std::uint16_t a, std::uint16_t b, std::uint32_t word) {
  DeviceEvent e(DeviceEvent::Touchstrip, number);
  e.setReadings(a, b);
  e.setSecondWord(word);
  return e;
}

}  // namespace handler_test
