/*
 * Turns hand-built notifications into listener input and captures the resulting calls as strings a
 * test can compare. Wire's appenders return the object itself, so a payload is chained onto the
 * code word and then converted with message(). SpyListener logs a notification's code first and
 * then hands the message to the base class, whose default handling can call back into the item
 * overrides and add further lines. Every line passes through one mutex-guarded vector, so calls
 * may arrive on another thread while a test blocks in waitFor and afterwards reads calls().
 */
#pragma once
// Helpers of the service-side controller tests: notifications written out
// as wire bytes, and a listener that records every call as a line of text.
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "yq/ember2/ControllerListener.hpp"
#include "yq/ember2/Message.hpp"

namespace controller_test {

using Bytes = std::vector<std::uint8_t>;

// Wire bytes: the code word (c3, c2, c1, version 3), then little-endian
// words and raw bytes.
struct Wire {
  Bytes bytes;
  explicit Wire(const char* code) {
    const std::uint8_t c1 = std::uint8_t(code[0]), c2 = std::uint8_t(code[1]);
    // A two-letter code takes its terminator as c3, so "sN" gives 0, 'N', 's', 3, while "VNf"
    // gives 'f', 'N', 'V', 3. With a one-letter code c2 is already the terminator, and code[2]
    // would lie past the string.
    const std::uint8_t c3 = c2 ? std::uint8_t(code[2]) : 0;
    bytes = {c3, c2, c1, 3};
  }
  Wire& word(std::uint32_t w) {
    // Lowest byte first: 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(w >> (8 * i)));
    return *this;
  }
  Wire& words(std::initializer_list<std::uint32_t> ws) {
    for (auto w : ws) word(w);
    return *this;
  }
  // Sends the float's bit pattern, not a converted integer: 1.0f becomes the word 0x3F800000.
  Wire& real(float f) { return word(std::bit_cast<std::uint32_t>(f)); }
  Wire& raw(std::initializer_list<std::uint8_t> bs) {
    bytes.insert(bytes.end(), bs);
    return *this;
  }
  // A received record: these bytes at 12 with their count as length.
  YQ::Ember2::Message message(std::size_t recordSize = 0) const {
    return YQ::Ember2::Message::fromWire(bytes, recordSize);
  }
};

// Records each listener call as text ("claimed 1", "sN.item 5 7", ...);
// the item and MIDI operations keep their defaults unless `walk` is false.
class SpyListener : public YQ::Ember2::ControllerListener {
 public:
  std::vector<std::string> calls() const {
    // The copy is made under the lock, so the caller can go through it while further calls are
    // recorded.
    std::lock_guard lock(m_);
    return calls_;
  }
  // Waits (real time, capped) until `n` calls were recorded.
  bool waitFor(std::size_t n) const {
    std::unique_lock lock(m_);
    // Counts all calls since construction, as nothing clears the list; a second wait needs the
    // running total. Returns false if fewer than n arrived in time, and true may come with more
    // than n.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= n; });
  }

  void onsN(const YQ::Ember2::Message& m) override {
    add("sN");
    // add() has released the mutex by now, so item overrides reached from here can lock it again,
    // and their lines follow "sN".
    if (walk) ControllerListener::onsN(m);
  }
  void onpN(const YQ::Ember2::Message& m) override {
    add("pN");
    if (walk) ControllerListener::onpN(m);
  }
  void oneN(const YQ::Ember2::Message& m) override {
    add("eN");
    if (walk) ControllerListener::oneN(m);
  }
  void onwN(const YQ::Ember2::Message& m) override {
    add("wN");
    if (walk) ControllerListener::onwN(m);
  }
  void onjN(const YQ::Ember2::Message& m) override {
    add("jN");
    if (walk) ControllerListener::onjN(m);
  }
  void onPN(const YQ::Ember2::Message& m) override {
    add("PN");
    if (walk) ControllerListener::onPN(m);
  }
  void ontN(const YQ::Ember2::Message& m) override {
    add("tN");
    if (walk) ControllerListener::ontN(m);
  }
  void onMS(const YQ::Ember2::Message& m) override {
    add("MS");
    if (walk) ControllerListener::onMS(m);
  }

  void onMidiEvents(std::uint8_t port, const std::vector<std::uint32_t>& events) override {
    std::ostringstream s;
    // The port is inserted before std::hex and stays decimal, the events are hex without prefix or
    // padding: port 10 with 0x90407F gives "events 10 90407f".
    s << "events " << int(port) << std::hex;
    for (auto e : events) s << " " << e;
    add(s.str());
  }
  void onSysEx(std::uint8_t port, const YQ::Ember2::MIDI::SysEx& x) override {
    std::ostringstream s;
    s << "sysex " << int(port) << std::hex << " id " << x.manufacturerId << " data";
    for (auto b : x.data) s << " " << int(b);
    add(s.str());
  }
  void onpNItem(std::uint32_t id, std::uint8_t v) override { add(text("pN.item", id, int(v))); }
  void oneNItem(std::uint32_t id, float v) override { add(text("eN.item", id, v)); }
  void onwNItem(std::uint32_t id, float v) override { add(text("wN.item", id, v)); }
  void onsNItem(std::uint32_t id, std::uint32_t v) override { add(text("sN.item", id, v)); }
  // Only byte 15 is recorded, so the item must have at least 16 readable bytes; ontNItem likewise
  // needs 32.
  void onPNItem(std::uint32_t id, const std::uint8_t* item) override { add(text("PN.item", id, int(item[15]))); }
  void onjNItem(std::uint32_t id, std::uint32_t v, float f) override { add(text("jN.item", id, v, f)); }
  void ontNItem(std::uint32_t id, const std::uint8_t* item) override { add(text("tN.item", id, int(item[31]))); }
  void onRN(std::uint8_t v, const YQ::Ember2::Message& m) override { add(text("RN", int(v), m.length())); }
  void onVNf(std::uint32_t id, std::uint32_t v) override { add(text("VNf", id, v)); }
  void onVNu(std::uint32_t id, float v) override { add(text("VNu", id, v)); }
  void onDeviceConnected(bool c) override { add(text("device", c)); }
  void onClaimed(bool c) override { add(text("claimed", c)); }

  // Not guarded by the mutex, so set it before calls can arrive from another thread.
  bool walk = true;

 private:
  // Joins the values with single spaces in stream format: a bool prints as 1 or 0, a float with
  // six significant digits. A std::uint8_t would print as a character, which is why callers cast
  // it to int.
  template <class... T>
  static std::string text(const char* what, const T&... v) {
    std::ostringstream s;
    s << what;
    ((s << " " << v), ...);
    return s.str();
  }
  void add(std::string s) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
};

}  // namespace controller_test
