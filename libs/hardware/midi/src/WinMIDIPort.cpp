/*
 * Wraps the system's MIDI input and output handles. An input port hands short messages straight to
 * the event callback, while long data passes through the parser, which joins messages that span
 * several buffers. An output port sends short messages directly and gives each long one its own
 * heap buffer, which the system's done message releases. System callbacks may come while a port is
 * being closed, so what they touch (the input's Link, the output's LongBuffer) is allocated apart
 * from the port and has its own rules for who frees it.
 */
#include "yq/ember2/WinMIDIPort.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace YQ::Ember2 {

namespace midi_error = platform::midi_error;

// deviceName_ copies the member, since the parameter has been moved from by then; fullName_ must
// therefore be declared before it in the class.
WinMIDIPort::WinMIDIPort(std::uint32_t deviceNumber, std::string fullName, std::string label)
    : deviceNumber_(deviceNumber), fullName_(std::move(fullName)), deviceName_(fullName_), label_(std::move(label)) {}

void WinMIDIPort::setDeviceName(const std::string& deviceName, bool deriveLabel) {
  deviceName_ = deviceName;
  if (!deriveLabel || deviceName == fullName_) return;
  if (fullName_.compare(0, deviceName.size(), deviceName) == 0) {
    // For "Ductor X MK2 MIDI" and device "Ductor X MK2" the label becomes "MIDI". If only blanks
    // and dashes follow, the old label stays.
    const std::size_t from = fullName_.find_first_not_of(" -", deviceName.size());
    if (from != std::string::npos) label_ = fullName_.substr(from);
    return;
  }
  const std::size_t f = fullName_.find(deviceName);
  if (f == std::string::npos) return;
  std::string label = fullName_;
  label.erase(f, deviceName.size());
  // Starts two characters back to catch the blank and bracket before the removed name: "MIDIIN2
  // (Ductor X)" without "Ductor X" is "MIDIIN2 ()", f is 9, and erasing from 7 leaves "MIDIIN2".
  const std::size_t at = f >= 2 ? f - 2 : 0;
  while (at < label.size() && (label[at] == ' ' || label[at] == '(' || label[at] == ')')) label.erase(at, 1);
  label_ = std::move(label);
}

// ---------------------------------------------------------------------------
// Input port

struct WinMIDIInPort::Link {
  std::recursive_mutex mutex;  // held while the callback uses the port
  WinMIDIInPort* port;
};

struct WinMIDIInPort::Buffer {
  platform::MidiHeader header;
  std::uint8_t data[kBufferSize];
};

WinMIDIInPort::WinMIDIInPort(std::uint32_t deviceNumber, std::string fullName)
    : WinMIDIPort(deviceNumber, std::move(fullName), "In") {}

WinMIDIInPort::~WinMIDIInPort() { close(); }

bool WinMIDIInPort::open(EventCallback onEvent, SysExCallback onSysEx) {
  {
    // The callbacks are set before the handle exists, so the first message already finds them. On
    // a port that is already open this is all open() does: it swaps the callbacks and reports
    // success.
    std::lock_guard lock(callbackMutex_);
    onEvent_ = onEvent;
    parser_.setCallbacks(std::move(onEvent), std::move(onSysEx));
  }
  if (handle_) return true;
  link_ = new (std::nothrow) Link{{}, this};
  if (!link_) return false;
  if (platform::midi_in_open(&handle_, deviceNumber(), &WinMIDIInPort::inputCallback,
                             reinterpret_cast<std::uintptr_t>(link_)) != midi_error::success) {
    handle_ = nullptr;
    // close() returns early without a handle, so the link has to be freed here. The failures
    // further down have a handle and leave the cleanup to close().
    delete link_;
    link_ = nullptr;
    return false;
  }
  for (Buffer*& b : buffers_) {
    b = new (std::nothrow) Buffer{};
    if (!b) {
      close();
      return false;
    }
    b->header.data = b->data;
    b->header.buffer_length = kBufferSize;
    if (platform::midi_in_prepare_header(handle_, &b->header) != midi_error::success ||
        platform::midi_in_add_buffer(handle_, &b->header) != midi_error::success) {
      close();
      return false;
    }
  }
  // Started only after the buffers are queued, so that long data arriving at once has somewhere to
  // go.
  if (platform::midi_in_start(handle_) != midi_error::success) {
    close();
    return false;
  }
  return true;
}

// The order matters: the reset makes the system hand back its buffers, only then can they be
// unprepared and freed, and the handle is closed last. Entries that are null, as after an open()
// that failed half-way, are skipped.
void WinMIDIInPort::close() {
  if (!handle_) return;
  platform::midi_in_reset(handle_);
  platform::midi_in_stop(handle_);
  for (Buffer*& b : buffers_) {
    if (!b) continue;
    const platform::MidiResult r = platform::midi_in_unprepare_header(handle_, &b->header);
    // Still queued: the system may write into it; leaking it is the safe side.
    if (r == midi_error::success || r == midi_error::no_driver) delete b;
    b = nullptr;
  }
  if (platform::midi_in_close(handle_) == midi_error::success) {
    delete link_;  // no callback comes any more
  } else {
    // The handle stays registered: its callback may still come, and must
    // find nothing of this port, which may be gone by then. The link (and
    // the buffers still queued) stay with the handle; the link goes with the
    // handle's last message.
    std::lock_guard lock(link_->mutex);
    link_->port = nullptr;
  }
  link_ = nullptr;
  handle_ = nullptr;
}

void WinMIDIInPort::inputCallback(platform::MidiInHandle handle, std::uint32_t message, std::uintptr_t instance,
                                  std::uintptr_t param1, std::uintptr_t) {
  auto* link = reinterpret_cast<Link*>(instance);
  std::unique_lock linked(link->mutex);
  WinMIDIInPort* port = link->port;
  if (!port) {
    // A handle whose close failed: its port is gone. Its last message, when
    // the handle is closed after all, takes the link with it.
    if (message == platform::midi_message::input_close) {
      // Unlocked first, because the mutex is part of the link and must not be destroyed while
      // held.
      linked.unlock();
      delete link;
    }
    return;
  }
  if (message == platform::midi_message::data) {
    if ((param1 & 0xFF) == 0xFE) return;  // active sensing
    std::lock_guard lock(port->callbackMutex_);
    if (port->onEvent_) port->onEvent_(MIDI::Event::fromWord(static_cast<std::uint32_t>(param1)));
  } else if (message == platform::midi_message::long_data) {
    auto* header = reinterpret_cast<platform::MidiHeader*>(param1);
    if (header->bytes_recorded == 0) return;  // handed back by a reset: not added again
    {
      // Keeps open() from swapping the callbacks during the parse. The buffer is queued again only
      // after parsing, since the system may overwrite it from then on.
      std::lock_guard lock(port->callbackMutex_);
      port->parser_.parse(header->data, header->bytes_recorded, true);
    }
    platform::midi_in_prepare_header(handle, header);
    platform::midi_in_add_buffer(handle, header);
  }
}

// ---------------------------------------------------------------------------
// Output port

namespace {

// A long message's buffer: one block with a marker, the header and the
// data area behind them. It lives until the system reports it done.
struct LongBuffer {
  static constexpr std::uint32_t kMarker = 0x00100100;
  static constexpr std::size_t kMinimumBlock = 1652;
  static constexpr std::size_t kHeaderBytes = 116;

  std::uint32_t marker;
  platform::MidiHeader header;

  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }

  static LongBuffer* allocate(std::size_t size) {
    // Rounds the size up to a multiple of 4 and adds 12, but never goes below 1536 bytes: a size
    // of 5 gives 1536, a size of 2001 gives 2004 + 12 = 2016.
    const std::size_t room = std::max(kMinimumBlock - kHeaderBytes, (size + 3) / 4 * 4 + 12);
    void* block = std::calloc(1, sizeof(LongBuffer) + room);
    if (!block) return nullptr;
    auto* b = new (block) LongBuffer{kMarker, {}};
    return b;
  }
  // Matches the calloc() in allocate(). No destructor runs, so the members must not need one.
  static void release(LongBuffer* b) { std::free(b); }
};

}  // namespace

WinMIDIOutPort::WinMIDIOutPort(std::uint32_t deviceNumber, std::string fullName)
    : WinMIDIPort(deviceNumber, std::move(fullName), "Out") {}

WinMIDIOutPort::~WinMIDIOutPort() { close(); }

bool WinMIDIOutPort::open() {
  std::lock_guard lock(mutex_);
  if (handle_) return true;
  if (platform::midi_out_open(&handle_, deviceNumber(), &WinMIDIOutPort::doneCallback,
                              reinterpret_cast<std::uintptr_t>(this)) != midi_error::success) {
    handle_ = nullptr;
    return false;
  }
  return true;
}

void WinMIDIOutPort::close() {
  std::lock_guard lock(mutex_);
  if (!handle_) return;
  // A long message still on its way would keep the handle open for good:
  // hand it back first, then close.
  if (platform::midi_out_close(handle_) == midi_error::still_playing) {
    platform::midi_out_reset(handle_);
    platform::midi_out_close(handle_);
  }
  handle_ = nullptr;
}

bool WinMIDIOutPort::isOpen() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

bool WinMIDIOutPort::sendShortMessage(const MIDI::Event& event) {
  std::lock_guard lock(mutex_);
  return handle_ && platform::midi_out_short_msg(handle_, event.word()) == midi_error::success;
}

// The lock is held for the whole list, so no other send on this port gets in between. It stops at
// the first failure; words before that have already been sent.
bool WinMIDIOutPort::sendShortMessages(const std::vector<std::uint32_t>& words) {
  std::lock_guard lock(mutex_);
  if (!handle_) return false;
  for (std::uint32_t w : words)
    if (platform::midi_out_short_msg(handle_, w) != midi_error::success) return false;
  return true;
}

bool WinMIDIOutPort::sendLongMessage(const MIDI::SysEx& sysEx) {
  if (!isOpen()) return false;
  const std::size_t size = sysEx.serializedSize();
  LongBuffer* buffer = LongBuffer::allocate(size);
  if (!buffer) return false;
  std::size_t position = 0;
  if (sysEx.serialize(buffer->data(), size, position) != MIDI::SysEx::Done) {
    LongBuffer::release(buffer);
    return false;
  }
  std::lock_guard lock(mutex_);
  platform::MidiHeader& h = buffer->header;
  h.data = buffer->data();
  h.buffer_length = h.bytes_recorded = static_cast<std::uint32_t>(size);
  h.flags = 0;
  // The message was serialized without the lock, so close() may have run since the isOpen() test;
  // the handle is checked again.
  if (!handle_ || platform::midi_out_prepare_header(handle_, &h) != midi_error::success) {
    LongBuffer::release(buffer);
    return false;
  }
  // Must be set before sending, because the done message can arrive before midi_out_long_msg()
  // returns. After a successful send the buffer belongs to doneCallback() and must not be touched
  // here; true means handed over, not yet played.
  h.user = reinterpret_cast<std::uintptr_t>(buffer);
  if (platform::midi_out_long_msg(handle_, &h) != midi_error::success) {
    // No done message will come for it.
    platform::midi_out_unprepare_header(handle_, &h);
    LongBuffer::release(buffer);
    return false;
  }
  return true;
}

bool WinMIDIOutPort::sendData(const std::uint8_t* bytes, std::size_t count) {
  if (!isOpen() || count == 0) return false;
  bool ok = true;
  // A new parser for each call means that running status does not carry over: data bytes at the
  // start are ignored, and an incomplete message at the end is not sent. Neither makes the result
  // false.
  MIDIParser parser(0);
  // The send stands before "&& ok" so that later messages still go out after one has failed.
  parser.setCallbacks([&](const MIDI::Event& e) { ok = sendShortMessage(e) && ok; },
                      [&](const MIDI::SysEx& s) { ok = sendLongMessage(s) && ok; });
  parser.parse(bytes, count, true);
  return ok;
}

// Uses only the header and its buffer, never the port or its mutex, so it can run while close()
// holds that mutex during a reset. The marker is checked before the buffer is released, and the
// header is unprepared while its memory still exists.
void WinMIDIOutPort::doneCallback(platform::MidiOutHandle handle, std::uint32_t message, std::uintptr_t,
                                  std::uintptr_t param1, std::uintptr_t) {
  if (message != platform::midi_message::done) return;
  auto* header = reinterpret_cast<platform::MidiHeader*>(param1);
  auto* buffer = reinterpret_cast<LongBuffer*>(header->user);
  if (!buffer || buffer->marker != LongBuffer::kMarker) return;
  platform::midi_out_unprepare_header(handle, header);
  LongBuffer::release(buffer);
}

}  // namespace YQ::Ember2
