/*
 * Decodes received messages and passes their contents to item hooks whose default bodies are
 * empty, so a subclass overrides just those it wants. The list messages are walked in fixed
 * strides, with a leading word and then a value, float or raw bytes. The MIDI message has a
 * variable layout and is split into batches of plain events and single SysEx messages, in their
 * order of arrival. Counts stated in a message are limited by the bytes that were received.
 */
#include "yq/ember2/ControllerListener.hpp"

#include <bit>
#include <cstring>

namespace YQ::Ember2 {

namespace {

// Builds the word from single bytes, lowest first, so neither the host's byte order nor the
// pointer's alignment matters: 01 02 00 00 gives 0x0201.
std::uint32_t readWord(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float readFloat(const std::uint8_t* p) { return std::bit_cast<float>(readWord(p)); }

// The MIDI layout: port byte at 24, word count at 32, words from 36.
constexpr std::size_t kMidiCountOffset = 32;
constexpr std::size_t kMidiWordsOffset = 36;

}  // namespace

ControllerListener::~ControllerListener() = default;

std::size_t ControllerListener::itemCount(const Message& message, std::size_t itemSize) {
  if (!message.received(kItemsOffset, 0) || itemSize == 0) return 0;
  // The sender's count is only an upper limit: if it says 5 but 30 bytes of 12-byte items arrived,
  // held is 2 and 2 is returned.
  const std::size_t held = (message.receivedEnd() - kItemsOffset) / itemSize;
  return std::min<std::size_t>(message.receivedWord(24), held);
}

void ControllerListener::onsN(const Message& message) {
  walkItems(message, 8, [this](const std::uint8_t* item) { onsNItem(readWord(item), readWord(item + 4)); });
}

void ControllerListener::onpN(const Message& message) {
  walkItems(message, 8, [this](const std::uint8_t* item) { onpNItem(readWord(item), item[4]); });
}

void ControllerListener::oneN(const Message& message) {
  walkItems(message, 8, [this](const std::uint8_t* item) { oneNItem(readWord(item), readFloat(item + 4)); });
}

void ControllerListener::onwN(const Message& message) {
  walkItems(message, 8, [this](const std::uint8_t* item) { onwNItem(readWord(item), readFloat(item + 4)); });
}

void ControllerListener::onjN(const Message& message) {
  walkItems(message, 12,
            [this](const std::uint8_t* item) { onjNItem(readWord(item), readWord(item + 4), readFloat(item + 8)); });
}

void ControllerListener::onPN(const Message& message) {
  // The hook gets the start of the item, leading word included, so the rest begins at item + 4.
  walkItems(message, 16, [this](const std::uint8_t* item) { onPNItem(readWord(item), item); });
}

void ControllerListener::ontN(const Message& message) {
  walkItems(message, 32, [this](const std::uint8_t* item) { ontNItem(readWord(item), item); });
}

void ControllerListener::onMS(const Message& message) {
  const std::uint8_t port = std::uint8_t(message.receivedWord(24));
  const std::size_t held = message.received(kMidiWordsOffset, 0) ? (message.receivedEnd() - kMidiWordsOffset) / 4 : 0;
  const std::size_t count = std::min<std::size_t>(message.receivedWord(kMidiCountOffset), held);
  const std::uint8_t* words = message.data() + kMidiWordsOffset;

  std::vector<std::uint32_t> events;
  auto flush = [&] {
    if (events.empty()) return;
    onMidiEvents(port, events);
    events.clear();
  };
  std::size_t i = 0;
  while (i < count) {
    const std::uint32_t word = readWord(words + 4 * i);
    if ((word & 0xFF) != 0xF0) {
      events.push_back(word);
      ++i;
      continue;
    }
    // Events gathered so far go out first, so the listener sees them before the SysEx that
    // followed them.
    flush();
    // The header word, then the data byte count, then the data words.
    if (i + 1 >= count) break;
    const std::size_t n = readWord(words + 4 * (i + 1));
    // Data bytes are padded to whole words: 5 bytes take 2 words, and the padding is not copied.
    const std::size_t dataWords = (n + 3) / 4;
    if (dataWords >= count - (i + 1)) break;  // the data run past the words held
    MIDI::SysEx sysEx;
    // The three id bytes follow the 0xF0 in the header, first byte highest in the result:
    // 0x030201F0 gives 0x010203.
    sysEx.manufacturerId = std::uint32_t(std::uint8_t(word >> 8)) << 16 | std::uint32_t(std::uint8_t(word >> 16)) << 8 |
                           std::uint8_t(word >> 24);
    sysEx.data.assign(words + 4 * (i + 2), words + 4 * (i + 2) + n);
    onSysEx(port, sysEx);
    // Steps over the header, the byte count and the data, so 5 data bytes advance by 4 words.
    i += 2 + dataWords;
  }
  flush();
}

void ControllerListener::onMidiEvents(std::uint8_t, const std::vector<std::uint32_t>&) {}
void ControllerListener::onSysEx(std::uint8_t, const MIDI::SysEx&) {}
void ControllerListener::onpNItem(std::uint32_t, std::uint8_t) {}
void ControllerListener::oneNItem(std::uint32_t, float) {}
void ControllerListener::onwNItem(std::uint32_t, float) {}
void ControllerListener::onsNItem(std::uint32_t, std::uint32_t) {}
void ControllerListener::onPNItem(std::uint32_t, const std::uint8_t*) {}
void ControllerListener::onjNItem(std::uint32_t, std::uint32_t, float) {}
void ControllerListener::ontNItem(std::uint32_t, const std::uint8_t*) {}
void ControllerListener::onRN(std::uint8_t, const Message&) {}
void ControllerListener::onVNf(std::uint32_t, std::uint32_t) {}
void ControllerListener::onVNu(std::uint32_t, float) {}
void ControllerListener::onDeviceConnected(bool) {}
void ControllerListener::onClaimed(bool) {}

}  // namespace YQ::Ember2
