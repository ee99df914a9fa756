// Fuzz target: notifications of the hardware service through the default
// walks of a controller listener. The input is the wire bytes of one
// message; it lands in a larger receive record whose rest holds bytes of an
// earlier message. Every item and every MIDI word handed on must lie inside
// the bytes received.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/ember2/ControllerListener.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

class CheckingListener : public ControllerListener {
 public:
  explicit CheckingListener(const Message& m) : m_(m) {}

  void onPNItem(std::uint32_t, const std::uint8_t* item) override { inside(item, 16); }
  void ontNItem(std::uint32_t, const std::uint8_t* item) override { inside(item, 32); }
  void onMidiEvents(std::uint8_t, const std::vector<std::uint32_t>& events) override {
    words_ += events.size();
    check(!events.empty());
    for (auto e : events) check((e & 0xFF) != 0xF0);
    bounded();
  }
  void onSysEx(std::uint8_t, const MIDI::SysEx& x) override {
    words_ += 2 + (x.data.size() + 3) / 4;
    bounded();
  }

 private:
  void inside(const std::uint8_t* item, std::size_t n) {
    check(item >= m_.data() + 28 && item + n <= m_.data() + m_.receivedEnd());
  }
  // The MIDI words handed on fit into the words received.
  void bounded() { check(36 + 4 * words_ <= std::max<std::size_t>(m_.receivedEnd(), 36)); }

  const Message& m_;
  std::size_t words_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Message m(12 + size + 256);
  std::fill(m.data(), m.data() + m.size(), 0x5A);
  std::copy(data, data + size, m.data() + 12);
  m.setLength(static_cast<std::uint32_t>(size));
  for (auto call :
       {&ControllerListener::onsN, &ControllerListener::onpN, &ControllerListener::oneN, &ControllerListener::onwN,
        &ControllerListener::onjN, &ControllerListener::onPN, &ControllerListener::ontN, &ControllerListener::onMS}) {
    CheckingListener listener(m);
    (listener.*call)(m);
  }
  return 0;
}
