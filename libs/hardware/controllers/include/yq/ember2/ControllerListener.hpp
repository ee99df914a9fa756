#pragma once
// What a service-side controller (Controller.hpp) tells its user about the
// hardware service's notifications. The user derives from ControllerListener
// and overrides what it wants; every operation runs on the connection's
// receive thread and must not make a request that waits for an answer (such
// requests fail there).
//
//   notification            operation
//   'sN' 'pN' 'eN' 'wN'     onsN onpN oneN onwN   (the whole message)
//   'jN' 'PN' 'tN'          onjN onPN ontN
//   'MS'                    onMS                  (the whole message)
//   'RN'                    onRN                  (the byte at 28, the message)
//   'VNf'                   onVNf                 (value id, unsigned value)
//   'VNu'                   onVNu                 (value id, float)
//   'DN', disconnect        onDeviceConnected     (false from disconnect)
//   'CN'                    onClaimed
//
// The defaults of the item notifications walk the items of the message
// (count at 24, items from 28) and call one per-item operation per item:
//
//   notification  item                              per-item operation
//   'sN'           8 bytes: id, u32 value            onsNItem
//   'pN'           8 bytes: id, u8 value, 3 unused   onpNItem
//   'eN'           8 bytes: id, f32 value            oneNItem
//   'wN'           8 bytes: id, f32 value            onwNItem
//   'jN'          12 bytes: id, u32 value, f32 value onjNItem
//   'PN'          16 bytes: id, 12 further bytes     onPNItem (the whole item)
//   'tN'          32 bytes: id, 28 further bytes     ontNItem (the whole item)
//
// The default of onMS walks the MIDI words: runs of short events go to
// onMidiEvents, each complete system-exclusive message to onSysEx. Every
// walk stops at the bytes received, whatever count the message states.
#include <cstdint>
#include <vector>

#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

class ControllerListener {
 public:
  virtual ~ControllerListener();

  virtual void onsN(const Message& message);
  virtual void onpN(const Message& message);
  virtual void oneN(const Message& message);
  virtual void onwN(const Message& message);
  virtual void onjN(const Message& message);
  virtual void onPN(const Message& message);
  virtual void ontN(const Message& message);

  // Short MIDI events (status | data1 << 8 | data2 << 16) from one port.
  virtual void onMidiEvents(std::uint8_t port, const std::vector<std::uint32_t>& events);
  virtual void onMS(const Message& message);
  virtual void onSysEx(std::uint8_t port, const MIDI::SysEx& message);

  virtual void onpNItem(std::uint32_t id, std::uint8_t value);
  virtual void oneNItem(std::uint32_t id, float value);
  virtual void onwNItem(std::uint32_t id, float value);
  virtual void onsNItem(std::uint32_t id, std::uint32_t value);
  // `item` points to the whole 16-byte item (its id first).
  virtual void onPNItem(std::uint32_t id, const std::uint8_t* item);
  virtual void onjNItem(std::uint32_t id, std::uint32_t value, float second);
  // `item` points to the whole 32-byte item (its id first).
  virtual void ontNItem(std::uint32_t id, const std::uint8_t* item);

  virtual void onRN(std::uint8_t value, const Message& message);
  virtual void onVNf(std::uint32_t id, std::uint32_t value);
  virtual void onVNu(std::uint32_t id, float value);
  // The service's device is (no longer) connected.
  virtual void onDeviceConnected(bool connected);
  // The service has given this client the controller (or taken it back).
  virtual void onClaimed(bool claimed);

 protected:
  // The item walk of the defaults: `itemSize`-byte items from 28, as many as
  // the count at 24 says and the received bytes hold; `visit` gets each
  // item's first byte.
  template <class Visit>
  static void walkItems(const Message& message, std::size_t itemSize, Visit visit) {
    const std::size_t count = itemCount(message, itemSize);
    for (std::size_t i = 0; i < count; ++i) visit(message.data() + kItemsOffset + i * itemSize);
  }
  // How many items of `itemSize` bytes the message states and holds.
  static std::size_t itemCount(const Message& message, std::size_t itemSize);

  static constexpr std::size_t kItemsOffset = 28;
};

}  // namespace YQ::Ember2
