#pragma once
// The program's own access to the controllers' MIDI interfaces: MIDI input
// and output ports of the system, grouped into devices by name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi.hpp"
#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/MIDIParser.hpp"

namespace YQ::Ember2 {

// What both port kinds share.
class WinMIDIPort {
 public:
  WinMIDIPort(std::uint32_t deviceNumber, std::string fullName, std::string label);
  virtual ~WinMIDIPort() = default;
  WinMIDIPort(const WinMIDIPort&) = delete;
  WinMIDIPort& operator=(const WinMIDIPort&) = delete;

  // Stores the device name; with `deriveLabel` the label becomes what the
  // full name holds beside the device name (see the source).
  void setDeviceName(const std::string& deviceName, bool deriveLabel);

  std::uint32_t deviceNumber() const { return deviceNumber_; }
  const std::string& fullName() const { return fullName_; }
  const std::string& deviceName() const { return deviceName_; }
  const std::string& label() const { return label_; }

 private:
  std::uint32_t deviceNumber_;
  std::string fullName_;
  std::string deviceName_;
  std::string label_;
};

class WinMIDIInPort : public WinMIDIPort {
 public:
  using EventCallback = std::function<void(const MIDI::Event&)>;
  using SysExCallback = std::function<void(const MIDI::SysEx&)>;

  static constexpr std::size_t kBufferCount = 4;
  static constexpr std::size_t kBufferSize = 4096;
  // 0xF4, 0xF5, 0xF6, 0xFD, 0xFE and 0xFF are ignored inside long buffers.
  static constexpr std::uint32_t kParserMask = 0xE070;

  WinMIDIInPort(std::uint32_t deviceNumber, std::string fullName);
  ~WinMIDIInPort() override;

  // Sets the callbacks; opens the port and starts input when it is closed.
  // True when open. The callbacks run on the MIDI callback thread.
  bool open(EventCallback onEvent, SysExCallback onSysEx);
  void close();
  bool isOpen() const { return handle_ != nullptr; }

 private:
  struct Buffer;
  // What the handle's callback is registered with: this port while it is
  // open; nothing once a close failed and left the handle registered.
  struct Link;
  static void inputCallback(platform::MidiInHandle, std::uint32_t message, std::uintptr_t instance,
                            std::uintptr_t param1, std::uintptr_t param2);

  std::recursive_mutex callbackMutex_;  // the callbacks and the parser
  EventCallback onEvent_;
  MIDIParser parser_{kParserMask};
  Buffer* buffers_[kBufferCount] = {};
  platform::MidiInHandle handle_ = nullptr;
  Link* link_ = nullptr;  // with the handle
};

class WinMIDIOutPort : public WinMIDIPort {
 public:
  WinMIDIOutPort(std::uint32_t deviceNumber, std::string fullName);
  ~WinMIDIOutPort() override;

  bool open();
  void close();
  bool isOpen() const;

  bool sendShortMessage(const MIDI::Event& event);
  // Sends the words in order; stops at the first that fails (false).
  bool sendShortMessages(const std::vector<std::uint32_t>& words);
  bool sendLongMessage(const MIDI::SysEx& sysEx);
  // Parses a MIDI byte stream and sends the events and system-exclusive
  // messages in it; true when everything found was sent.
  bool sendData(const std::uint8_t* bytes, std::size_t count);

 private:
  static void doneCallback(platform::MidiOutHandle, std::uint32_t message, std::uintptr_t instance,
                           std::uintptr_t param1, std::uintptr_t param2);

  mutable std::mutex mutex_;  // every call on the handle
  platform::MidiOutHandle handle_ = nullptr;
};

class WinMIDIDevice {
 public:
  // Makes a device and collects its ports with enumerateInputs.
  explicit WinMIDIDevice(std::string name);

  // Lists all ports, groups them into devices and appends those; true when
  // `devices` is not empty.
  static bool enumerate(std::vector<std::shared_ptr<WinMIDIDevice>>& devices);
  // One port per system input (output) device, in device order.
  static bool enumerateInputPorts(std::vector<std::shared_ptr<WinMIDIInPort>>& ports);
  static bool enumerateOutputPorts(std::vector<std::shared_ptr<WinMIDIOutPort>>& ports);

  // True when the device has a port already. Otherwise every input, then
  // every output, whose full name contains the device name becomes one of
  // its ports; true when it then has one. False for an empty name.
  bool enumerateInputs();

  const std::string& name() const { return name_; }
  const std::vector<std::shared_ptr<WinMIDIInPort>>& inputs() const { return inputs_; }
  const std::vector<std::shared_ptr<WinMIDIOutPort>>& outputs() const { return outputs_; }

 private:
  WinMIDIDevice(std::string name, bool collect);

  std::string name_;
  std::vector<std::shared_ptr<WinMIDIInPort>> inputs_;
  std::vector<std::shared_ptr<WinMIDIOutPort>> outputs_;
};

namespace detail {

// One group of ports with the same device name.
struct MIDIPortGroup {
  struct Port {
    std::uint32_t deviceNumber;
    std::string fullName;
    friend bool operator==(const Port&, const Port&) = default;
  };
  std::string name;
  std::vector<Port> inputs;
  std::vector<Port> outputs;
};

// Groups ports (inputs and outputs, each in device order) into devices as
// enumerate does.
std::vector<MIDIPortGroup> groupMIDIPorts(const std::vector<MIDIPortGroup::Port>& inputs,
                                          const std::vector<MIDIPortGroup::Port>& outputs);

// A port's full name as the system's capability record holds it: at most
// kProductNameUnits UTF-16 units (the record's 32 with the terminator), never
// splitting a surrogate pair, in UTF-8.
inline constexpr std::size_t kProductNameUnits = 31;
std::string productName(std::u16string_view systemName);

}  // namespace detail

}  // namespace YQ::Ember2
