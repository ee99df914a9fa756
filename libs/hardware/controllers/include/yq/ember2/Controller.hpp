#pragma once
// The controller flavour that never touches the USB device: every operation
// is a request to the maker's hardware service over the controller's own
// connection (IPCConnection.hpp), and the service's notifications become
// ControllerListener calls on the connection's receive thread.
//
// Requests fail (false, outputs untouched) while not connected, when the
// service does not answer, and when its answer is shorter than the value
// asked for. Getters must not be called from a listener operation: the
// connection refuses requests that wait for an answer on its receive thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/ControllerListener.hpp"
#include "yq/ember2/IPCConnection.hpp"
#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

class Controller : public ControllerBase {
 public:
  // `productId` travels in the connect request ('DI').
  Controller(const ControllerUIConfig& config, std::uint32_t productId);
  explicit Controller(std::uint32_t productId);
  // Releases the connection reference (the ports go with the last one).
  // A derived class that overrides onServiceMessage disconnects in its own
  // destructor; a listener must not destroy its controller.
  ~Controller() override;

  // ---- Properties and requests of the base ('Vgu', 'Vsu', 'Vgf', 'Vsf',
  // 'DsM', 'Ds@', 'MS', 'Mu', 'Igt', 'Ist', 'SgV', 'CgR', 'CgF', 'DgD',
  // 'CgS', 'eq0').
  bool getUnsignedValue(std::uint32_t id, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t id, std::uint32_t value) override;
  bool getFloatValue(std::uint32_t id, float& out) override;
  bool setFloatValue(std::uint32_t id, float value) override;
  void setMode(std::uint32_t mode) override;
  void commitUserData() override;
  bool sendMIDIEvent(const MIDI::Event& event, std::uint8_t port, std::uint32_t parameter) override;
  void sendMIDIEvents(const std::vector<std::uint32_t>& events, std::uint8_t port, std::uint32_t parameter) override;
  void sendSysEx(const MIDI::SysEx& message, std::uint8_t port, std::uint32_t parameter) override;
  bool sendMuWord(std::uint32_t value) override;
  // True only when the service answers "true".
  bool getIgtFlag() override;
  // The 'Ist' flag follows `on` once the request went out.
  bool setIstFlag(bool on) override;
  bool getServiceVersion(std::uint32_t& out) override;
  bool getCgRWord(std::uint32_t& out) override;
  bool getFirmwareVersion(std::uint32_t& out) override;
  bool getDgDText(std::string& out) override;
  bool getSerialNumber(std::string& out) override;
  void requestCurrentValues() override;

  // ---- The service connection.
  // Connects with 'DI' (product id, the two parameters, the client text);
  // `second` "Midi" (0x4D696469) asks for the service's MIDI request port.
  // Keeps the listener even when the connect fails. Adopts `connection`
  // when given, otherwise makes one on the port name. False when already
  // connected; after a failure the held connection tells why
  // (connectionErrorText).
  virtual bool connect(const std::string& clientText, std::uint32_t first, std::uint32_t second,
                       ControllerListener* listener, std::shared_ptr<IPCConnection> connection = {});
  // Tells the listener the device is gone, forgets the device state, the
  // 'IgI' answer and the claim, sends 'D-' and releases the connection.
  virtual void disconnect();
  virtual bool isConnected() const;
  // One request over the connection; false while not connected or when the
  // exchange fails. `replyBytes` receives the answer's byte count.
  virtual bool send(Message& message, std::size_t* replyBytes = nullptr);
  // A notification of the service (on the receive thread); true when
  // handled.
  virtual bool onServiceMessage(std::uint64_t tag, Message& message);
  // The connection broke: forgets the device state, the 'IgI' answer, the
  // claim and the connection. The listener is not told.
  void onConnectionDropped(std::uint64_t tag);

  // The user text of the held connection's last error; empty without one.
  std::string connectionErrorText() const;

  // ---- Display regions ('dsD').
  // The rectangle of the picture as one frame stream (blit header, pixels
  // in `format` with `reference` for the run-length formats, end command)
  // to display `display`. Nothing is sent (false) unless connected with
  // the claim set and the rectangle, clipped to the picture, is not empty,
  // or when the encoded pixels do not fit two bytes a pixel. True when the
  // service answers "true".
  bool sendDisplayRegion(std::uint8_t display, std::uint8_t format, const UIA::Picture& picture, const UIA::Rect& rect,
                         const UIA::Picture* reference = nullptr);
  // The bytes as a region message for the display word 0x10000000 and an
  // empty rectangle; the send result (the answer is not looked at).
  bool sendRawDisplayData(const std::uint8_t* data, std::uint64_t size);
  bool sendRawDisplayData(const std::uint8_t* data, std::uint32_t size) {
    return sendRawDisplayData(data, std::uint64_t(size));
  }

  // ---- Further requests.
  // 'DgC', asked while the device state is unknown; a 'DN' notification
  // sets the state as well.
  bool isDeviceConnected();
  // 'IgI', asked once until a disconnect or drop; 0 when it fails.
  std::uint32_t getIgIWord();
  // 'IgT': the low byte of the answer; 0 when it fails.
  std::uint8_t getIgTByte();
  // 'jgO': `out` is 255 unless the service answers.
  bool getJgOWord(std::uint32_t number, std::uint32_t& out);
  bool sendPrWord(std::uint32_t value);
  // 'C-'; the claim is dropped whatever the send gives.
  bool releaseClaim();
  bool sendCCWord(std::uint32_t value);
  bool sendPXWord(std::uint32_t value);
  // 'IsN' with a text (nothing for an empty one), 'IsT' with a byte.
  bool sendIsNText(const std::string& text);
  bool sendIsTByte(std::uint8_t value);

  // 'DgL'/'DsL' and 'Dgs'/'Dss' for a product id. The per-product sets are
  // the ModelRequests values below.
  bool getModelFlagL(std::uint32_t productId);
  bool setModelFlagL(std::uint32_t productId, bool on);
  // True when the service answers "MIDI".
  bool getModelMidiMode(std::uint32_t productId);
  // "MIDI" when `midi`, else "APP ".
  bool setModelMidiMode(std::uint32_t productId, bool midi);

  // ---- Element requests: 'osO' and 'jsO' with (element number, value).
  bool sendOsO(std::uint32_t number, std::uint32_t value);
  bool sendOsOAll(std::uint32_t value) { return sendOsO(kAllElements, value); }
  bool sendJsO(std::uint32_t number, std::uint32_t value);
  // 'osO' with number - 8 (kAllElements unchanged).
  bool sendOsOShifted(std::uint32_t number, std::uint32_t value);
  bool sendOsOShiftedAll(std::uint32_t value) { return sendOsOShifted(kAllElements, value); }
  // One 'osO' per element of `group` in the set's order, all with `value`
  // (a failed send does not end the group); an unknown group sends nothing.
  void sendElementGroup1(std::uint32_t group, std::uint32_t value);
  void sendElementGroup2(std::uint32_t group, std::uint32_t value);
  void sendElementGroup3(std::uint32_t group, std::uint32_t value);
  void sendElementGroup4(std::uint32_t group, std::uint32_t value);
  void sendElementGroup5(std::uint32_t group, std::uint32_t value);

  static constexpr std::uint32_t kAllElements = 0xFFFFFFFF;

  // ---- State.
  // -1 unknown, 0 no, 1 yes.
  std::int32_t deviceState() const { return deviceState_.load(); }
  // The claim flag: set by the service's 'CN'.
  bool deviceAvailable() const { return claimed_.load(); }
  bool istFlag() const { return istFlag_.load(); }
  std::uint32_t productId() const { return productId_; }
  ControllerListener* listener() const { return listener_.load(); }
  // The service port (null: the connection's default).
  const char* portName() const { return portName_; }

 protected:
  void setProductId(std::uint32_t productId) { productId_ = productId; }
  void setPortName(const char* portName) { portName_ = portName; }

 private:
  struct Anchor;
  std::shared_ptr<IPCConnection> connection() const;
  std::shared_ptr<IPCConnection> takeConnection();
  void forgetDeviceState();
  // A word request whose answer lies at `replyOffset`; the answer when the
  // service answered the whole word.
  bool askWord(Message& message, std::uint32_t replyOffset, std::uint32_t& answer);
  bool sendWords(std::uint32_t code, std::initializer_list<std::uint32_t> words);
  bool askText(std::uint32_t code, std::string& out);
  using ElementGroups = std::vector<std::vector<std::uint32_t>>;
  void sendElementGroup(const ElementGroups& groups, std::uint32_t group, std::uint32_t value);
  bool handleProperty(std::uint32_t letters, Message& message);

  std::shared_ptr<IPCConnection> connection_;
  std::atomic<ControllerListener*> listener_{nullptr};
  std::atomic<std::int32_t> deviceState_{-1};
  std::atomic<std::uint32_t> igiCache_{0};
  std::atomic<bool> claimed_{false};
  std::atomic<bool> istFlag_{false};
  std::uint32_t productId_;
  const char* portName_ = nullptr;
  mutable std::mutex connectionMutex_;
  // What the connection's handlers reach this controller through.
  std::shared_ptr<Anchor> anchor_;
};

// The 'DgL'/'DsL'/'Dgs'/'Dss' requests of one product, its id built in.
struct ModelRequests {
  std::uint32_t productId;

  bool getModelFlagL(Controller& c) const { return c.getModelFlagL(productId); }
  bool setModelFlagL(Controller& c, bool on) const { return c.setModelFlagL(productId, on); }
  bool getModelMidiMode(Controller& c) const { return c.getModelMidiMode(productId); }
  bool setModelMidiMode(Controller& c, bool midi) const { return c.setModelMidiMode(productId, midi); }
};

namespace Veltra {
namespace DuctorR60MK1 {
inline constexpr ModelRequests modelRequests{0xBAFF};
}
namespace DuctorR69 {
inline constexpr ModelRequests modelRequests{0x1420};
}
namespace DuctorR90 {
inline constexpr ModelRequests modelRequests{0x1370};
}
namespace DuctorN6MK1 {
inline constexpr ModelRequests modelRequests{0x2305};
}
namespace DuctorN6MK2 {
inline constexpr ModelRequests modelRequests{0x1220};
}
namespace DuctorN6MK3 {
inline constexpr ModelRequests modelRequests{0x2200};
}
namespace DuctorW9 {
inline constexpr ModelRequests modelRequests{0x1210};
}
namespace DuctorW6 {
inline constexpr ModelRequests modelRequests{0x1130};
}
}  // namespace Veltra

}  // namespace YQ::Ember2
