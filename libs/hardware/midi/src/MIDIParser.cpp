/*
 * Turns a raw MIDI byte stream into events and system-exclusive messages, keeping its state
 * between calls so that a message may be split anywhere. parse() sorts the bytes: real-time ones
 * are reported at once, those of an open system-exclusive message are collected, and the rest
 * either start a message or fill in its data bytes. The callbacks run inside parse(). With deliver
 * false the state advances just the same, but nothing is reported.
 */
#include "yq/ember2/MIDIParser.hpp"

#include <utility>

#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

namespace {
constexpr const char* kTag = "MIDIParser";
}

void MIDIParser::setCallbacks(EventCallback onEvent, SysExCallback onSysEx) {
  onEvent_ = std::move(onEvent);
  onSysEx_ = std::move(onSysEx);
}

void MIDIParser::parse(const std::uint8_t* bytes, std::size_t count, bool deliver) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = bytes[i];
    if (c >= 0xF8) {  // real-time: anywhere, changes nothing
      if (deliver && !masked(c) && c != 0xFD && onEvent_) onEvent_(MIDI::Event{c});
      continue;
    }
    if (event_.status == 0xF0) {
      if (c < 0x80) {
        sysExByte(c);
        continue;
      }
      event_.status = 0;
      if (c == 0xF7) {
        const bool oneByteId = event_.data1 != 0;
        // position_ is 1 after 0xF0 and grows with each id byte, so a one-byte id is complete at 2
        // and a three-byte id, whose first byte is 0, at 4. F0 00 20 F7 stops at 3 and is dropped.
        const bool complete = oneByteId ? position_ >= 2 : position_ >= 4;
        if (complete && deliver && !masked(0xF7) && onSysEx_) onSysEx_(sysEx_);
        sysEx_.data.clear();
        continue;
      }
      YQ_EMBER_LOG_INFO("%s: Cancelled invalid SysEx message.\n", kTag);
      sysEx_.data.clear();
    }
    if (c >= 0x80)
      statusByte(c, deliver);
    else
      dataByte(c, deliver);
  }
}

void MIDIParser::statusByte(std::uint8_t c, bool deliver) {
  event_ = {};
  position_ = 0;
  expected_ = 0;
  if (c < 0xF0) {  // channel message
    event_.status = c;
    position_ = 1;
    expected_ = (c >= 0xC0 && c <= 0xDF) ? 1 : 2;
    return;
  }
  if (masked(c)) return;  // ignored: the parser is without status
  event_.status = c;
  position_ = 1;
  switch (c) {
    case 0xF0:  // system-exclusive: collected from its first id byte on
      break;
    case 0xF1:
    case 0xF3:
      expected_ = 1;
      break;
    case 0xF2:
      expected_ = 2;
      break;
    case 0xF6:
      if (deliver && onEvent_) onEvent_(event_);
      event_ = {};
      break;
    default:  // 0xF4, 0xF5, 0xF7
      event_ = {};
      break;
  }
}

void MIDIParser::dataByte(std::uint8_t c, bool deliver) {
  if (event_.status == 0 || expected_ == 0 || position_ >= 3) return;
  event_[position_] = c;
  if (--expected_ > 0) {
    ++position_;
    return;
  }
  const bool channel = event_.status < 0xF0;
  if (channel) {  // running status: the next data bytes form another message
    // position_ still points at the last data byte, which is also the number of data bytes: 2
    // after 90 3C 64, 1 after C3 05. That count re-arms the message while the status stays.
    expected_ = position_;
    position_ = 1;
  }
  if (deliver && onEvent_) onEvent_(event_);
  if (!channel) event_ = {};
}

void MIDIParser::sysExByte(std::uint8_t c) {
  if (position_ == 0) return;
  if (position_ == 1) {
    event_.data1 = c;
    position_ = 2;
    sysEx_.manufacturerId = std::uint32_t(c) << 16;
    sysEx_.data.clear();
    if (sysEx_.data.capacity() < 1024) sysEx_.data.reserve(1024);
    return;
  }
  if ((position_ == 2 || position_ == 3) && event_.data1 == 0) {
    sysEx_.manufacturerId += position_ == 2 ? std::uint32_t(c) << 8 : c;
    event_[position_] = c;
    ++position_;
    return;
  }
  // Tested before the append, so a message with exactly kMaxSysExBytes data bytes still fits.
  if (sysEx_.data.size() >= kMaxSysExBytes) {  // no end in sight: drop it, wait for a status byte
    YQ_EMBER_LOG_INFO("%s: Cancelled invalid SysEx message.\n", kTag);
    sysEx_.data.clear();
    sysEx_.data.shrink_to_fit();
    event_ = {};
    position_ = 0;
    expected_ = 0;
    return;
  }
  ++position_;
  sysEx_.data.push_back(c);
}

}  // namespace YQ::Ember2
