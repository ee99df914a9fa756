// Fuzz target: service messages as they may come from the peer. Byte 0
// picks how much room the receiving record has beyond the message; the rest
// is the wire. Every reader must stay inside the record and its counts. The
// remaining bytes also serve as two port names, which a connect reply must
// give back as written (cut to their limits, up to a zero).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "yq/ember2/Message.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string cut(std::string_view s, std::size_t limit) {
  s = s.substr(0, std::min(s.find('\0'), s.size()));
  return std::string(s.substr(0, std::min(s.size(), limit - 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t room = std::size_t(data[0]) * 8;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const Message m = Message::fromWire(bytes, Message::kWireOffset + bytes.size() + room);

  if (auto t = connectReplyText1(m)) check(t->size() <= 512);
  if (auto t = connectReplyText2(m)) check(t->size() <= 512);
  if (auto t = replyText(m)) check(t->size() <= 512);
  if (auto t = shortText(m)) check(t->size() <= 512);
  if (auto t = shortWideText(m)) check(t->size() <= 512);
  (void)replyIsTrue(m);
  (void)connectReplyStatus(m);
  (void)displayRegionRect(m);
  check(m.wire().size() <= bytes.size() + room);
  check(m.reply().size() <= m.size());

  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view first = text.substr(0, text.size() / 2), second = text.substr(text.size() / 2);
  Message reply;
  initConnectRequest(reply, MessageCode::DI, 0, 0, 0);
  setConnectReply(reply, first, second);
  if (cut(first, 512).empty() || cut(second, 508).empty()) {
    check(connectReplyText1(reply) == "<null>" && connectReplyText2(reply) == "<null>");
  } else {
    check(connectReplyText1(reply) == cut(first, 512));
    check(connectReplyText2(reply) == cut(second, 508));
    check(24 + reply.replySize() <= reply.size());
  }
  return 0;
}
