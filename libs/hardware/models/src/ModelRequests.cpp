/*
 * Builds and sends the controller's request messages and unpacks the short answers. Small requests
 * go through sendWords, while questions go through askWord, which reserves a one-word reply slot
 * and accepts the answer only when the whole word came back. Larger records get a message sized to
 * fit them. Property reads and writes skip messages here and use the controller's own value calls.
 * The element tables at the top decide which elements a group send reaches, and in what order.
 */
#include "yq/ember2/models/ModelRequests.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2::Models {
namespace {

using Group = std::span<const std::uint32_t>;

constexpr std::uint32_t kFirst0[] = {0, 1, 2, 3};
constexpr std::uint32_t kFirst1[] = {4, 5, 6, 7};
constexpr std::uint32_t kThird0[] = {3, 2, 1, 0, 11, 10, 9, 8};
constexpr std::uint32_t kThird1[] = {6, 14, 16, 15, 17, 18, 7};
constexpr std::uint32_t kThird2[] = {19, 20};
constexpr std::uint32_t kThird3[] = {21};
constexpr std::uint32_t kFourth0[] = {9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::uint32_t kFourth1[] = {17, 20, 18, 21, 19, 22, 5, 4};
constexpr std::uint32_t kFourth2[] = {1, 7, 8, 2};
constexpr std::uint32_t kZero[] = {0};
constexpr std::uint32_t kFifth0[] = {28, 29, 30, 31, 32, 33, 34, 35};
constexpr std::uint32_t kFifth1[] = {8, 12, 16, 20, 9, 13, 17, 21, 10, 14, 18, 22, 11, 15, 19, 23};
constexpr std::uint32_t kFifth2[] = {24, 25, 26, 27, 1, 2};
constexpr std::uint32_t kSixth0[] = {15, 16, 17, 18, 35, 36, 37, 38};
constexpr std::uint32_t kSixth1[] = {7,  8,  9,  10, 19, 20, 21, 22, 23, 24, 25, 26,
                                     27, 28, 29, 30, 31, 32, 33, 34, 11, 12, 14, 13};
constexpr std::uint32_t kSixth2[] = {6, 5};

// Per set, its groups 0 to 3 (an empty span: no such group).
constexpr std::array<std::array<Group, 4>, 6> kGroups{{
    {Group(kFirst0), Group(kFirst1), Group(), Group()},
    {Group(kFirst1), Group(kFirst0), Group(), Group()},
    {Group(kThird0), Group(kThird1), Group(kThird2), Group(kThird3)},
    {Group(kFourth0), Group(kFourth1), Group(kFourth2), Group(kZero)},
    {Group(kFifth0), Group(kFifth1), Group(kFifth2), Group(kZero)},
    {Group(kSixth0), Group(kSixth1), Group(kSixth2), Group()},
}};

constexpr std::size_t kAnswerBytes = 4;

// The message has a fixed 24 bytes; callers here pass one or two words. No answer is awaited, so
// true tells only that the send succeeded.
bool sendWords(Controller& c, std::uint32_t code, std::initializer_list<std::uint32_t> words) {
  Message m(24);
  initRequest(m, code, words);
  return c.send(m);
}

// A request whose one-word answer lies at `replyOffset`; the answer when
// the service answered the whole word.
bool askWord(Controller& c, Message& m, std::uint32_t replyOffset, std::uint32_t& answer) {
  expectWordReply(m, replyOffset);
  std::size_t got = 0;
  if (!c.send(m, &got) || got < kAnswerBytes) return false;
  answer = m.word(replyOffset);
  return true;
}

bool askIndexed(Controller& c, std::uint32_t code, std::uint32_t index, std::uint32_t& answer) {
  Message m(24);
  initRequest(m, code, {index});
  // The reply slot follows the words sent: offset 20 after one index word, while getDeviceId sends
  // none and uses 16.
  return askWord(c, m, 20, answer);
}

bool queryProperty(Controller& c, std::uint32_t property, int& out) {
  std::uint32_t answer = 0;
  if (!c.getUnsignedValue(property, answer)) return false;
  out = int(answer);
  return true;
}

std::uint32_t truth(bool on) { return on ? kTrueWord : 0; }

}  // namespace

// Both an out-of-range group and one the set lacks give an empty span, so callers can loop without
// a check. The set itself is not range-checked and must be a real enumerator.
std::span<const std::uint32_t> elementGroup(ElementGroupSet set, std::uint32_t group) {
  if (group >= 4) return {};
  return kGroups[std::size_t(set)][group];
}

// Sends the same value to the elements one at a time in table order. Results are dropped, so one
// failed send does not stop the rest.
void sendOsOGroup(Controller& c, ElementGroupSet set, std::uint32_t group, std::uint32_t value) {
  for (const std::uint32_t element : elementGroup(set, group)) c.sendOsO(element, value);
}

// Shifts the index down by 4, so 10 addresses element 6; kAllElements passes unshifted because it
// is a marker, not a position. Other indices must be 4 or more, as the subtraction is unsigned.
bool sendOsOLess4(Controller& c, std::uint32_t index, std::uint32_t value) {
  return c.sendOsO(index == Controller::kAllElements ? index : index - 4, value);
}

bool sendPsO(Controller& c, std::uint32_t index, std::uint32_t value) {
  return sendWords(c, MessageCode::psO, {index, value});
}

bool queryKeys(Controller& c, int& out) { return queryProperty(c, kValueKeys, out); }
bool queryRootKey(Controller& c, int& out) { return queryProperty(c, kValueRKey, out); }

// No connection, a failed request and any word other than kTrueWord all give false.
bool queryPgS(Controller& c, std::uint32_t index) {
  if (!c.isConnected()) return false;
  std::uint32_t answer = 0;
  return askIndexed(c, MessageCode::pgS, index, answer) && answer == kTrueWord;
}

// Unlike queryPgS, the fallback here is true: false is returned only when the controller really
// answered with another word.
bool queryPgt(Controller& c, std::uint32_t index) {
  if (!c.isConnected()) return true;
  std::uint32_t answer = 0;
  if (!askIndexed(c, MessageCode::pgt, index, answer)) return true;
  return answer == kTrueWord;
}

bool sendPsS(Controller& c, std::uint32_t index, bool on) {
  return c.isConnected() && sendWords(c, MessageCode::psS, {index, truth(on)});
}

bool sendPst(Controller& c, std::uint32_t index, bool on) {
  return c.isConnected() && sendWords(c, MessageCode::pst, {index, truth(on)});
}

bool sendJogWord(Controller& c, std::uint32_t code, std::uint32_t index, std::uint32_t value) {
  return sendWords(c, code, {index, value});
}

// Records beyond kMaxJogRecords are dropped without notice. The header is filled by hand because
// the length varies. Index, count and a zero word sit at 16, 20 and 24, and the 12-byte records
// start at 28: with two records the length is 16 + 24 = 40, and they lie at 28 and 40.
bool sendJogRecords(Controller& c, std::uint32_t index, std::span<const JogRecord> records) {
  const std::size_t n = std::min(records.size(), kMaxJogRecords);
  const std::size_t length = 16 + 12 * n;
  Message m(Message::kWireOffset + length);
  m.setLength(std::uint32_t(length));
  m.setReplyOffset(std::uint32_t(Message::kPayloadOffset));
  m.setReplySize(0);
  m.setCode(MessageCode::jse);
  m.setWord(16, index);
  m.setWord(20, std::uint32_t(n));
  m.setWord(24, 0);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(m.data() + 28 + 12 * i, records[i].data(), 12);
  return c.send(m);
}

bool sendKsV(Controller& c, std::uint32_t value) { return sendWords(c, MessageCode::ksV, {value}); }
bool sendJX(Controller& c, std::uint32_t value) { return sendWords(c, MessageCode::jX, {value}); }

bool sendPsC(Controller& c, const std::array<std::uint8_t, 24>& record) {
  // The 40 bytes are the 24-byte record plus 16 more; sendTsC adds the same 16 to its 40-byte
  // record.
  Message m(Message::kWireOffset + 40);
  initPsCRequest(m, &record);
  return c.send(m);
}

bool sendTsC(Controller& c, const std::array<std::uint8_t, 40>& record) {
  Message m(Message::kWireOffset + 56);
  initTsCRequest(m, &record);
  return c.send(m);
}

float getPadS(Controller& c) {
  float value = 0;
  return c.getFloatValue(kValuePadS, value) ? value : 0.0f;
}

bool setPadS(Controller& c, float value) { return c.setFloatValue(kValuePadS, value); }

bool getDeviceId(Controller& c, std::uint8_t& out) {
  Message m(20);
  initRequest(m, MessageCode::CgHash);
  std::uint32_t answer = 0;
  if (!askWord(c, m, 16, answer)) return false;
  // Keeps only the low byte of the answer word, so 0x1234 would give 0x34.
  out = std::uint8_t(answer);
  return true;
}

void setDeviceId(Controller& c, std::uint8_t id) { sendWords(c, MessageCode::CsHash, {id}); }

bool packedFormatIndex(std::uint32_t format, std::int32_t& out) {
  if (format < 24 || format > 31) return false;
  const std::uint32_t step = format - 24;
  // Even steps map to 3, 2, 1, 0 and odd ones to 7, 6, 5, 4. Format 24 gives 3, 25 gives 7, 30
  // gives 0 and 31 gives 4. step / 2 is at most 3, so the unsigned sum cannot go below zero.
  out = std::int32_t((step & 1) * 4 + 3 - step / 2);
  return true;
}

}  // namespace YQ::Ember2::Models
