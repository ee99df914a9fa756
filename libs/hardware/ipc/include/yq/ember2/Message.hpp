#pragma once
// The one record of the hardware-service protocol: every request, reply and
// notification travels in it. All fields are little-endian 32-bit words,
// stored and read byte by byte:
//
//   0  length       bytes on the wire, counted from offset 12
//   4  replyOffset  where the reply bytes lie in the record
//   8  replySize    request: most reply bytes read (0: none expected);
//                   answered message: reply bytes to send back (0: none)
//   12 code         the message code (MessageCode.hpp)
//   16 payload      layout per code
//
// The first 12 bytes never travel: on the wire a message is the bytes from
// offset 12 to 12 + length. A reply travels as raw bytes from replyOffset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/Timestamp.hpp"

namespace YQ::Ember2 {

// Four-letter words of payloads: the first letter in the high byte.
constexpr std::uint32_t fourLetters(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}
inline constexpr std::uint32_t kTrueWord = fourLetters("true");  // yes, success, accepted
inline constexpr std::uint32_t kModeMIDI = fourLetters("MIDI");
inline constexpr std::uint32_t kModeApp = fourLetters("APP ");
inline constexpr std::uint32_t kModeStandalone = fourLetters("STA ");
inline constexpr std::uint32_t kMidiPort = fourLetters("Midi");
inline constexpr std::uint32_t kValueKeys = fourLetters("Keys");
inline constexpr std::uint32_t kValueRKey = fourLetters("RKey");

class Message {
 public:
  static constexpr std::size_t kWireOffset = 12;
  static constexpr std::size_t kPayloadOffset = 16;

  // A record of `size` zero bytes (at least 16).
  explicit Message(std::size_t size = kPayloadOffset);

  // Rebuilds a received message: the bytes at offset 12 of a record of at
  // least `recordSize` bytes, their count as length.
  static Message fromWire(std::span<const std::uint8_t> wire, std::size_t recordSize = 0);

  std::size_t size() const { return bytes_.size(); }
  // Grows the record to at least `n` bytes (new bytes are 0).
  void ensureSize(std::size_t n);
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  // Whether the record holds `n` bytes from `offset`.
  bool holds(std::size_t offset, std::size_t n) const { return offset <= size() && n <= size() - offset; }

  // The word at `offset`; 0 where the record ends before it.
  std::uint32_t word(std::size_t offset) const;
  // Stores a word, growing the record when needed.
  void setWord(std::size_t offset, std::uint32_t value);

  std::uint32_t length() const { return word(0); }
  std::uint32_t replyOffset() const { return word(4); }
  std::uint32_t replySize() const { return word(8); }
  std::uint32_t code() const { return word(12); }
  void setLength(std::uint32_t v) { setWord(0, v); }
  void setReplyOffset(std::uint32_t v) { setWord(4, v); }
  void setReplySize(std::uint32_t v) { setWord(8, v); }
  void setCode(std::uint32_t v) { setWord(12, v); }

  // The bytes that travel: from offset 12, length of them (as far as the
  // record holds them).
  std::span<const std::uint8_t> wire() const;
  // The reply bytes: replySize of them from replyOffset (as far as held).
  std::span<const std::uint8_t> reply() const;

  // A received message holds only its first 12 + length bytes (as far as
  // the record goes); what lies behind is left from earlier use.
  std::size_t receivedEnd() const { return kWireOffset + wire().size(); }
  // Whether the received bytes hold `n` bytes from `offset`.
  bool received(std::size_t offset, std::size_t n) const {
    return offset <= receivedEnd() && n <= receivedEnd() - offset;
  }
  // The word at `offset`; 0 where the received bytes end before it.
  std::uint32_t receivedWord(std::size_t offset) const { return received(offset, 4) ? word(offset) : 0; }

  // The one-shot call of this record to a port (the main port when null):
  // the wire bytes as request, the answer into the record at replyOffset,
  // at most replySize bytes (IPCPort.hpp). `replyBytes` receives the
  // answer's byte count.
  bool sendTo(const char* portName = nullptr, std::size_t* replyBytes = nullptr);

 private:
  std::vector<std::uint8_t> bytes_;
};

// Record sizes of the text layouts.
inline constexpr std::size_t kShortTextRecord = 28 + 512;
inline constexpr std::size_t kWideShortTextRecord = 28 + 1024;
inline constexpr std::size_t kLongTextRecord = 32 + 2048;
inline constexpr std::size_t kConnectReplyRecord = 24 + 1032;

// A display rectangle: left, top, right, bottom.
struct RegionRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// ---- Builders. Each writes length, replyOffset, replySize and code; codes
// are taken by their characters and built with version 3 (version 2 for the
// UTF-16 forms).

// Word layout: up to two words at 16 and 20, no reply expected.
void initRequest(Message& m, std::uint32_t code, std::initializer_list<std::uint32_t> words = {});
// Expects one word answered at `offset` (16 or 20).
void expectWordReply(Message& m, std::uint32_t offset);

// Short-text layout (text count at 24, text at 28, at most 512 with the
// terminator; a longer text is cut to 511 characters and a zero).
void initTextRequest(Message& m, std::uint32_t code, std::string_view text);
// The same with a UTF-16 text (the first 512 units as they are) and version 2.
void initWideTextRequest(Message& m, std::uint32_t code, std::u16string_view text);
// Long-text layout with the three words at 16, 20, 24 and no text; asks for
// a connect reply.
void initConnectRequest(Message& m, std::uint32_t code, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3);
// A text query: no payload, a text reply of at most 512 characters expected.
void initTextQuery(Message& m, std::uint32_t code);

void setShortText(Message& m, std::string_view text);
void widenShortText(Message& m, std::u16string_view text);
// Long-text layout text: count = length + 1, at most 1024, copied as count
// bytes (a text of 1024 characters or more travels without a terminator).
void setRequestText(Message& m, std::string_view text);
void widenRequestText(Message& m, std::u16string_view text);

// Answers: a text reply, a connect reply (status "true" and the two port
// names, or the empty form when either is empty), a word at 24, a truth
// word at 16.
void narrowReplyText(Message& m, std::string_view text);
void setConnectReply(Message& m, std::string_view first, std::string_view second);
void setReplyWord(Message& m, std::uint32_t value);
void setReplyBool(Message& m, bool value);

// MIDI layout ('MS'): time stamp (high word at 16, low at 20), port byte at
// 24, parameter at 28, word count at 32, words from 36.
void initMidiEvent(Message& m, Timestamp time, std::uint8_t port, std::uint32_t parameter, std::uint32_t event);
Message buildMidiBytes(Timestamp time, std::uint8_t port, std::uint32_t parameter,
                       const std::vector<std::uint32_t>& words);
// One system-exclusive message: a header word (0xF0 and the id bytes), the
// data byte count, the data padded to a word. No value for an invalid id.
std::optional<Message> buildSysEx(Timestamp time, std::uint8_t port, std::uint32_t parameter, const MIDI::SysEx& sysEx);
Message allocWords(Timestamp time, std::uint8_t port, std::uint32_t parameter, std::uint32_t count);

// Display-region layout ('dsD').
void displayRegionHeader(Message& m, std::uint32_t display, const RegionRect& rect);
struct DisplayRegion {
  Message message;
  std::uint8_t* data;  // offset 32, the region's n bytes
};
DisplayRegion allocDisplayRegion(std::uint32_t display, const RegionRect& rect, std::uint32_t size);
void setDataSize(Message& m, std::uint32_t size);
std::uint8_t* reserveData(Message& m, std::uint32_t size);

// Block layouts ('psC' 24 bytes, 'tsC' 40 bytes); an all-zero block without
// a source.
void initPsCRequest(Message& m, const std::array<std::uint8_t, 24>* block = nullptr);
void initTsCRequest(Message& m, const std::array<std::uint8_t, 40>* block = nullptr);

// LED layout ('lu'): LED count at 16, one byte per LED from 20.
void initLedState(Message& m, std::span<const std::uint8_t> leds);
void ledState103(Message& m, const std::array<std::uint8_t, 103>& leds);

// For a service below protocol level 3: version byte 0, then version 2.
void downgradeToVersion2(Message& m);

// ---- Readers of received records. Texts are read within their counts and
// the record; a count beyond its layout's limit or the record gives no value.

bool replyIsTrue(const Message& m);
std::uint32_t connectReplyStatus(const Message& m);
// The first (request port) and second (notification port) names of a
// connect reply; "<null>" when the status word is 0.
std::optional<std::string> connectReplyText1(const Message& m);
std::optional<std::string> connectReplyText2(const Message& m);
// The text of a text reply (count at 24, text at 28).
std::optional<std::string> replyText(const Message& m);
// The text of a short-text message: narrow (version 3) or UTF-16 (version 2).
std::optional<std::string> shortText(const Message& m);
std::optional<std::u16string> shortWideText(const Message& m);
RegionRect displayRegionRect(const Message& m);

}  // namespace YQ::Ember2
