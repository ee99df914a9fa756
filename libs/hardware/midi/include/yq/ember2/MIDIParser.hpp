#pragma once
// A MIDI byte-stream parser with running status, real-time bytes anywhere
// and system-exclusive messages collected until their 0xF7.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "yq/ember2/MIDI.hpp"

namespace YQ::Ember2 {

class MIDIParser {
 public:
  using EventCallback = std::function<void(const MIDI::Event&)>;
  using SysExCallback = std::function<void(const MIDI::SysEx&)>;

  // The longest system-exclusive message (data bytes) the parser collects;
  // a longer one is dropped, and the parser waits for the next status byte.
  static constexpr std::size_t kMaxSysExBytes = std::size_t(1) << 20;

  // Bit n of `mask` set: the system byte 0xF0 + n is ignored.
  explicit MIDIParser(std::uint32_t mask = 0) : mask_(mask) {}

  void setCallbacks(EventCallback onEvent, SysExCallback onSysEx);
  // Feeds `count` bytes; with `deliver` false the state advances but nothing
  // is reported. The state carries over to the next call.
  void parse(const std::uint8_t* bytes, std::size_t count, bool deliver);

  std::uint32_t mask() const { return mask_; }

 private:
  bool masked(std::uint8_t c) const { return mask_ & (1u << (c - 0xF0)); }
  void statusByte(std::uint8_t c, bool deliver);
  void dataByte(std::uint8_t c, bool deliver);
  void sysExByte(std::uint8_t c);

  std::uint32_t mask_;
  EventCallback onEvent_;
  SysExCallback onSysEx_;
  MIDI::Event event_;
  std::uint32_t position_ = 0;  // index in event_ of the next byte
  std::uint32_t expected_ = 0;  // data bytes still expected
  MIDI::SysEx sysEx_;
};

}  // namespace YQ::Ember2
