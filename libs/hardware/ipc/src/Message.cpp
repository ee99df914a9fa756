/*
 * Builds and reads message records: byte buffers with little-endian words at fixed offsets. The
 * wire part starts at offset 12, so a builder's length is the end of its payload less 12, while
 * the reply offset and size say where an answer lies in the record. Texts are stored as a count
 * word followed by that many characters. Writers grow the record as needed, which can move its
 * bytes, so a pointer from data() holds only until the next growth. Text readers check the range
 * first and return nullopt for a malformed one.
 */
#include "yq/ember2/Message.hpp"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.hpp"

namespace YQ::Ember2 {

namespace {

constexpr std::uint32_t kVersion3 = 0x03000000;
constexpr std::uint32_t kVersion2 = 0x02000000;
constexpr std::size_t kShortTextMax = 512;
constexpr std::size_t kLongTextMax = 1024;
// With this limit a full connect reply is 4 + 4 + 512 + 4 + 508 = 1032 bytes: status, first count
// and text, second count and text. initConnectRequest() asks for that size.
constexpr std::size_t kSecondNameMax = 508;

// letters() comes first because one version cannot be or-ed over another: 0x03000000 | 0x02000000
// stays 0x03000000.
std::uint32_t v3(std::uint32_t code) { return MessageCode::letters(code) | kVersion3; }

// The explicit fill matters for a reused record, as growth zeroes only the bytes it adds.
void clear(Message& m, std::size_t offset, std::size_t n) {
  m.ensureSize(offset + n);
  std::memset(m.data() + offset, 0, n);
}

// Characters up to the first zero.
std::size_t untilZero(std::string_view s) { return std::min(s.find('\0'), s.size()); }

// Writes a text cut to `limit` - 1 characters and a zero; returns the count.
std::uint32_t writeCutText(Message& m, std::size_t countAt, std::size_t textAt, std::string_view text,
                           std::size_t limit) {
  // The count includes the zero: "abc" gives 4, and 600 characters with a limit of 512 are cut to
  // 511 and give 512. The text must not point into m, whose bytes may move in ensureSize().
  const std::size_t n = std::min(untilZero(text), limit - 1);
  m.ensureSize(textAt + n + 1);
  std::memcpy(m.data() + textAt, text.data(), n);
  m.data()[textAt + n] = 0;
  m.setWord(countAt, std::uint32_t(n + 1));
  return std::uint32_t(n + 1);
}

// Writes `count` characters as they are: the text and, when it is shorter,
// its terminator.
void writeCountedText(Message& m, std::size_t textAt, std::string_view text, std::size_t count) {
  m.ensureSize(textAt + count);
  const std::size_t n = std::min(text.size(), count);
  std::memcpy(m.data() + textAt, text.data(), n);
  std::memset(m.data() + textAt + n, 0, count - n);
}

void writeCountedUnits(Message& m, std::size_t textAt, std::u16string_view text, std::size_t count) {
  m.ensureSize(textAt + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    platform::le::put16(m.data() + textAt + 2 * i, i < text.size() ? text[i] : 0);
  }
}

// A text of at most `count` bytes from `at`, up to its first zero.
std::optional<std::string> readText(const Message& m, std::size_t at, std::uint32_t count, std::size_t limit) {
  // The count comes from the record itself, so it is checked against the limit and the record's
  // size before a character is read. A text without a zero ends at the count.
  if (count > limit || !m.holds(at, count)) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(m.data() + at);
  return std::string(p, untilZero(std::string_view(p, count)));
}

// Splits the time into a high and a low word: 5,000,000,000 ns gives 1 at offset 16 and 0x2A05F200
// at 20. The event words start at 36 and are left to the caller; one word makes the length 28.
void midiHeader(Message& m, Timestamp time, std::uint8_t port, std::uint32_t parameter, std::uint32_t count) {
  const auto ns = static_cast<std::uint64_t>(time.nanoseconds());
  m.setCode(v3(MessageCode::MS));
  m.setReplyOffset(16);
  m.setReplySize(0);
  m.setWord(16, std::uint32_t(ns >> 32));
  m.setWord(20, std::uint32_t(ns));
  m.setWord(24, port);
  m.setWord(28, parameter);
  m.setWord(32, count);
  m.setLength(24 + 4 * count);
}

// A null block leaves the zeros from clear() in place. A 24-byte block ends at offset 52, so the
// length is 40.
void initBlock(Message& m, std::uint32_t code, const std::uint8_t* block, std::size_t size) {
  m.setCode(v3(code));
  m.setReplyOffset(16);
  m.setReplySize(0);
  m.setWord(16, 0);
  m.setWord(20, 0);
  m.setWord(24, std::uint32_t(size));
  clear(m, 28, size);
  if (block) std::memcpy(m.data() + 28, block, size);
  m.setLength(std::uint32_t(16 + size));
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

Message::Message(std::size_t size) : bytes_(std::max(size, kPayloadOffset), 0) {}

Message Message::fromWire(std::span<const std::uint8_t> wire, std::size_t recordSize) {
  Message m(std::max(recordSize, kWireOffset + wire.size()));
  std::copy(wire.begin(), wire.end(), m.bytes_.begin() + kWireOffset);
  m.setLength(std::uint32_t(wire.size()));
  return m;
}

void Message::ensureSize(std::size_t n) {
  if (bytes_.size() < n) bytes_.resize(n, 0);
}

// A word outside the record reads as 0, so a reader that must tell a missing word from a zero one
// calls holds() as well.
std::uint32_t Message::word(std::size_t offset) const {
  return holds(offset, 4) ? platform::le::get32(bytes_.data() + offset) : 0;
}

void Message::setWord(std::size_t offset, std::uint32_t value) {
  ensureSize(offset + 4);
  platform::le::put32(bytes_.data() + offset, value);
}

std::span<const std::uint8_t> Message::wire() const {
  const std::size_t n = std::min<std::size_t>(length(), size() - kWireOffset);
  return {bytes_.data() + kWireOffset, n};
}

// The offset is clamped first so that the subtraction cannot wrap: in a 40-byte record, offset 50
// gives an empty span, and offset 24 with size 516 gives 16 bytes.
std::span<const std::uint8_t> Message::reply() const {
  const std::size_t at = std::min<std::size_t>(replyOffset(), size());
  return {bytes_.data() + at, std::min<std::size_t>(replySize(), size() - at)};
}

// ---------------------------------------------------------------------------
// Builders

void initRequest(Message& m, std::uint32_t code, std::initializer_list<std::uint32_t> words) {
  m.setCode(v3(code));
  m.setReplyOffset(16);
  m.setReplySize(0);
  std::size_t at = 16;
  for (std::uint32_t w : words) {
    // Only offsets 16 and 20 are filled; a third word is ignored. The length is then 4, 8 or 12
    // for none, one or two words.
    if (at > 20) break;
    m.setWord(at, w);
    at += 4;
  }
  m.setLength(std::uint32_t(at - 12));
}

// Call this after a builder such as initRequest(), which sets the reply size back to 0. The
// sender's own offset decides where the answer lands, so replyIsTrue() needs 16 here.
void expectWordReply(Message& m, std::uint32_t offset) {
  m.setReplyOffset(offset);
  m.setReplySize(4);
  m.ensureSize(offset + 4);
}

void initTextRequest(Message& m, std::uint32_t code, std::string_view text) {
  clear(m, 28, kShortTextMax);
  m.setCode(v3(code));
  m.setReplyOffset(16);
  m.setReplySize(0);
  setShortText(m, text);
}

void initWideTextRequest(Message& m, std::uint32_t code, std::u16string_view text) {
  clear(m, 28, 2 * kShortTextMax);
  m.setCode(MessageCode::letters(code) | kVersion2);
  m.setReplyOffset(16);
  m.setReplySize(0);
  widenShortText(m, text);
}

// The length of 20 covers the code and four words, with no text yet; setRequestText() or
// widenRequestText() adds it at offset 32. The cleared room holds 1024 characters of two bytes.
void initConnectRequest(Message& m, std::uint32_t code, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
  clear(m, 32, 2 * kLongTextMax);
  m.setCode(v3(code));
  m.setWord(16, w1);
  m.setWord(20, w2);
  m.setWord(24, w3);
  m.setWord(28, 0);
  m.setLength(20);
  m.setReplyOffset(24);
  m.setReplySize(1032);
}

void initTextQuery(Message& m, std::uint32_t code) {
  clear(m, 28, kShortTextMax);
  m.setCode(v3(code));
  m.setLength(4);
  m.setReplyOffset(24);
  // One count word and 512 characters, the layout that replyText() reads from offset 24.
  m.setReplySize(516);
}

void setShortText(Message& m, std::string_view text) {
  const std::uint32_t count = writeCutText(m, 24, 28, text, kShortTextMax);
  m.setLength(16 + count);
}

void widenShortText(Message& m, std::u16string_view text) {
  m.setCode(MessageCode::letters(m.code()) | kVersion2);
  // Counts 16-bit units, with the zero included if it fits: three units give a count of 4 and a
  // length of 24, while 512 or more give 512 with no zero.
  const std::size_t count = std::min(text.size() + 1, kShortTextMax);
  writeCountedUnits(m, 28, text, count);
  m.setWord(24, std::uint32_t(count));
  m.setLength(std::uint32_t(16 + 2 * count));
}

void setRequestText(Message& m, std::string_view text) {
  // Unlike setShortText(), this keeps zeros inside the text and may drop the closing one: 2000
  // characters give a count of 1024 with no terminator.
  const std::size_t count = std::min(text.size() + 1, kLongTextMax);
  writeCountedText(m, 32, text, count);
  m.setWord(28, std::uint32_t(count));
  m.setLength(std::uint32_t(20 + count));
}

void widenRequestText(Message& m, std::u16string_view text) {
  m.setCode(MessageCode::letters(m.code()) | kVersion2);
  const std::size_t count = std::min(text.size() + 1, kLongTextMax);
  writeCountedUnits(m, 32, text, count);
  m.setWord(28, std::uint32_t(count));
  m.setLength(std::uint32_t(20 + 2 * count));
}

void narrowReplyText(Message& m, std::string_view text) {
  const std::uint32_t count = writeCutText(m, 24, 28, text, kShortTextMax);
  m.setReplyOffset(24);
  m.setReplySize(count + 4);
}

void setConnectReply(Message& m, std::string_view first, std::string_view second) {
  m.ensureSize(kConnectReplyRecord);
  m.setReplyOffset(24);
  // An empty name on either side turns the whole reply into a zero status with empty fields, 12
  // bytes from offset 24.
  if (untilZero(first) == 0 || untilZero(second) == 0) {
    m.setWord(24, 0);
    m.setWord(28, 0);
    m.data()[32] = 0;
    m.setReplySize(12);
    return;
  }
  m.setWord(24, kTrueWord);
  const std::uint32_t count1 = writeCutText(m, 28, 32, first, kShortTextMax);
  // The second text follows the first without padding: with "ab" as the first, count1 is 3, so the
  // second count is at 35 and its text at 39. connectReplyText2() repeats this arithmetic.
  const std::uint32_t count2 = writeCutText(m, 32 + count1, 36 + count1, second, kSecondNameMax);
  m.setReplySize(count1 + count2 + 16);
}

void setReplyWord(Message& m, std::uint32_t value) {
  // A reply range that is already set is kept. MessageReceivePort::receive() zeroes both fields
  // before the handler runs, so a handler that has set neither gets offset 24 and size 4.
  if (m.replyOffset() == 0 || m.replySize() == 0) {
    m.setReplyOffset(24);
    m.setReplySize(4);
  }
  m.setWord(24, value);
}

void setReplyBool(Message& m, bool value) {
  m.setReplyOffset(16);
  m.setReplySize(4);
  m.setWord(16, value ? kTrueWord : 0);
}

void initMidiEvent(Message& m, Timestamp time, std::uint8_t port, std::uint32_t parameter, std::uint32_t event) {
  midiHeader(m, time, port, parameter, 1);
  m.setWord(36, event);
}

Message buildMidiBytes(Timestamp time, std::uint8_t port, std::uint32_t parameter,
                       const std::vector<std::uint32_t>& words) {
  // The minimum of 40 leaves room for one event word even when the list is empty.
  Message m(std::max<std::size_t>(40, 36 + 4 * words.size()));
  midiHeader(m, time, port, parameter, std::uint32_t(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i) m.setWord(36 + 4 * i, words[i]);
  return m;
}

std::optional<Message> buildSysEx(Timestamp time, std::uint8_t port, std::uint32_t parameter,
                                  const MIDI::SysEx& sysEx) {
  const std::size_t n = sysEx.data.size();
  // One word for the header bytes, one for the data size, then the data rounded up to whole words.
  // Five data bytes need 2 + 2 = 4 words, so the record has 52 bytes and its length is 40.
  const std::size_t words = 2 + (n + 3) / 4;
  Message m(36 + 4 * words);
  midiHeader(m, time, port, parameter, std::uint32_t(words));
  const std::size_t header = (sysEx.manufacturerId & 0xFFFF) == 0 ? 2 : 4;
  std::size_t position = 0;
  if (sysEx.serialize(m.data() + 36, header, position) == MIDI::SysEx::BadArguments) return std::nullopt;
  m.setWord(40, std::uint32_t(n));
  // position carries over from the header call, so the serialisation continues where it stopped.
  if (n) sysEx.serialize(m.data() + 44, n, position);  // the data, and the closing 0xF7 when it is theirs
  return m;
}

Message allocWords(Timestamp time, std::uint8_t port, std::uint32_t parameter, std::uint32_t count) {
  Message m(std::max<std::size_t>(40, 36 + 4 * std::size_t(count)));
  midiHeader(m, time, port, parameter, count);
  return m;
}

void displayRegionHeader(Message& m, std::uint32_t display, const RegionRect& r) {
  m.setCode(v3(MessageCode::dsD));
  m.setWord(16, display);
  // Each value is cut to 16 bits and packed in pairs. Left 10, top 20, right 110 and bottom 70
  // give 0x000A0014 here and 0x00640032 for the extent below.
  m.setWord(20, std::uint32_t(std::uint16_t(r.left)) << 16 | std::uint16_t(r.top));
  m.setWord(24, std::uint32_t(std::uint16_t(r.right - r.left)) << 16 | std::uint16_t(r.bottom - r.top));
  m.setWord(28, 0);
  m.setLength(20);
  m.setReplyOffset(16);
  m.setReplySize(4);
}

DisplayRegion allocDisplayRegion(std::uint32_t display, const RegionRect& rect, std::uint32_t size) {
  Message m(std::size_t(size) + 32);
  displayRegionHeader(m, display, rect);
  setDataSize(m, size);
  DisplayRegion region{std::move(m), nullptr};
  // Taken from the record's final place after the move; it holds until that message grows.
  region.data = region.message.data() + 32;
  return region;
}

void setDataSize(Message& m, std::uint32_t size) {
  m.ensureSize(32 + std::size_t(size));
  m.setWord(28, size);
  m.setLength(20 + size);
}

std::uint8_t* reserveData(Message& m, std::uint32_t size) {
  setDataSize(m, size);
  // Read after setDataSize(), which may have moved the bytes.
  return m.data() + 32;
}

void initPsCRequest(Message& m, const std::array<std::uint8_t, 24>* block) {
  initBlock(m, MessageCode::psC, block ? block->data() : nullptr, 24);
}

void initTsCRequest(Message& m, const std::array<std::uint8_t, 40>* block) {
  initBlock(m, MessageCode::tsC, block ? block->data() : nullptr, 40);
}

void initLedState(Message& m, std::span<const std::uint8_t> leds) {
  m.setCode(v3(MessageCode::lu));
  m.setReplyOffset(16);
  m.setReplySize(0);
  m.setWord(16, std::uint32_t(leds.size()));
  m.ensureSize(20 + leds.size());
  std::copy(leds.begin(), leds.end(), m.data() + 20);
  // The bytes start at offset 20, so 103 of them end at 123 and give a length of 111.
  m.setLength(std::uint32_t(8 + leds.size()));
}

void ledState103(Message& m, const std::array<std::uint8_t, 103>& leds) { initLedState(m, leds); }

// Changes only the version in the code; a text in the record keeps its one-byte characters.
void downgradeToVersion2(Message& m) { m.setCode(MessageCode::letters(m.code()) | kVersion2); }

// ---------------------------------------------------------------------------
// Readers

bool replyIsTrue(const Message& m) { return m.word(16) == kTrueWord; }

std::uint32_t connectReplyStatus(const Message& m) { return m.word(24); }

// A zero status gives the text "<null>", whereas nullopt means a malformed reply. A record too
// short for the status also reads as zero.
std::optional<std::string> connectReplyText1(const Message& m) {
  if (connectReplyStatus(m) == 0) return "<null>";
  if (!m.holds(28, 4)) return std::nullopt;
  return readText(m, 32, m.word(28), kShortTextMax);
}

std::optional<std::string> connectReplyText2(const Message& m) {
  if (connectReplyStatus(m) == 0) return "<null>";
  const std::uint32_t count1 = m.word(28);
  // The first count decides where the second text lies, so it is limited before it is used as an
  // offset.
  if (!m.holds(28, 4) || count1 > kShortTextMax || !m.holds(32 + std::size_t(count1), 4)) return std::nullopt;
  return readText(m, 36 + std::size_t(count1), m.word(32 + count1), kSecondNameMax);
}

std::optional<std::string> replyText(const Message& m) {
  if (!m.holds(24, 4)) return std::nullopt;
  return readText(m, 28, m.word(24), kShortTextMax);
}

// A short request text and a text reply share one layout: count at 24, characters at 28.
std::optional<std::string> shortText(const Message& m) { return replyText(m); }

std::optional<std::u16string> shortWideText(const Message& m) {
  const std::uint32_t count = m.word(24);
  if (!m.holds(24, 4) || count > kShortTextMax || !m.holds(28, 2 * std::size_t(count))) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t u = platform::le::get16(m.data() + 28 + 2 * i);
    if (u == 0) break;
    text.push_back(u);
  }
  return text;
}

// Undoes the packing of displayRegionHeader(), giving 10, 20, 110, 70 for its example. The halves
// are read as unsigned, so a left of -1 comes back as 65535.
RegionRect displayRegionRect(const Message& m) {
  const std::uint32_t at = m.word(20), extent = m.word(24);
  const std::int32_t x = std::int32_t(at >> 16), y = std::int32_t(at & 0xFFFF);
  return {x, y, x + std::int32_t(extent >> 16), y + std::int32_t(extent & 0xFFFF)};
}

}  // namespace YQ::Ember2
