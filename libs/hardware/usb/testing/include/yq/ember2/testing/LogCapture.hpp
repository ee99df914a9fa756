#pragma once
// For the hardware library's tests: collects the hardware log's output for
// the length of a test, with the global level and the channel set of the
// test's choice, and restores the start-up state (level 2, no channel, no
// stream) afterwards.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "yq/ember2/Log.hpp"

namespace hardware_test {

class LogCapture {
 public:
  explicit LogCapture(std::uint8_t level = 1, const std::vector<std::string>& channels = {"USBDevice"}) {
    YQ::Ember2::setLogLevel(level);
    for (const auto& c : channels) YQ::Ember2::enableLogChannel(c);
    YQ::Ember2::setLogStream(&out_);
  }
  ~LogCapture() {
    YQ::Ember2::setLogStream(nullptr);
    YQ::Ember2::disableAllLogChannels();
    YQ::Ember2::setLogLevel(2);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  // The text so far; the capture starts empty again.
  std::string take() { return std::exchange(out_, std::ostringstream()).str(); }

 private:
  std::ostringstream out_;
};

}  // namespace hardware_test
