// Fuzz target: what the hardware service's side of a connection sends, as
// the connection reads it. Byte 0 picks the reader: a notification to a
// subscription, a connect reply (whose names become socket paths), or the
// UTF-16 answer of a downgraded text query; byte 1 how much room the record
// has beyond the bytes. Nothing may read outside the record or the bytes
// received, and a port name that comes out must be a plain name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "yq/ember2/IPCConnection.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t room = std::size_t(data[1]) * 4;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  switch (data[0] % 3) {
    case 0: {
      const Message m = Message::fromWire(bytes, Message::kWireOffset + bytes.size() + room);
      if (auto text = deviceNotificationText(m)) check(text->size() <= 3 * 512);
      break;
    }
    case 1: {
      Message m(24 + bytes.size() + room);
      if (!bytes.empty()) std::memcpy(m.data() + 24, bytes.data(), bytes.size());
      if (auto names = connectReplyPorts(m)) check(plainName(names->first) && plainName(names->second));
      break;
    }
    default: {
      Message m(24 + bytes.size() + room);
      m.setCode((MessageCode::cgN & 0x00FFFFFF) | 0x02000000);
      m.setReplyOffset(24);
      m.setReplySize(516);
      if (!bytes.empty()) std::memcpy(m.data() + 24, bytes.data(), bytes.size());
      std::size_t got = std::min<std::size_t>(bytes.size(), 516);
      narrowWideTextReply(m, got);
      check(m.replyOffset() + got <= m.size() || got == 0);
      break;
    }
  }
  return 0;
}
