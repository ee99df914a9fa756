#pragma once
// The model-specific requests of the service-client classes: each is one
// message to the hardware service through Controller::send, built on the
// stack and sent once. The model classes carry them as member operations
// that call these functions; a host reaches them there.
//
// Getters read their answer only when the send succeeded and the service
// answered the whole word; otherwise they give false (or their stated
// fall-back) and leave their output alone.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "yq/ember2/Controller.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2::Models {

inline constexpr std::uint32_t kValuePadS = fourLetters("PadS");

// One 12-byte record of a jog-records request.
using JogRecord = std::array<std::uint8_t, 12>;
// The most records one jog-records request carries.
inline constexpr std::size_t kMaxJogRecords = 16;

// The six element-group sets: one 'osO' per element of the chosen group,
// in the set's order, all with the same value; an unknown group sends
// nothing, and a failed send does not end the group.
enum class ElementGroupSet { First, Second, Third, Fourth, Fifth, Sixth };
void sendOsOGroup(Controller& c, ElementGroupSet set, std::uint32_t group, std::uint32_t value);
// The elements of a group of a set, in sending order (empty: unknown group).
std::span<const std::uint32_t> elementGroup(ElementGroupSet set, std::uint32_t group);

// 'osO' with index - 4; Controller::kAllElements travels unchanged.
bool sendOsOLess4(Controller& c, std::uint32_t index, std::uint32_t value);

// 'psO' with an element index and a value.
bool sendPsO(Controller& c, std::uint32_t index, std::uint32_t value);

// 'Vgu' with the property 'Keys' or 'RKey': the answer word into `out`.
bool queryKeys(Controller& c, int& out);
bool queryRootKey(Controller& c, int& out);

// 'pgS': false when not connected or when the send fails, else whether the
// answer is "true". 'pgt': the same question, but true when it cannot ask.
bool queryPgS(Controller& c, std::uint32_t index);
bool queryPgt(Controller& c, std::uint32_t index);
// 'psS' and 'pst' with "true" or 0; sent only while connected.
bool sendPsS(Controller& c, std::uint32_t index, bool on);
bool sendPst(Controller& c, std::uint32_t index, bool on);

// A jog request ('js' and a letter) with an index and a value word.
bool sendJogWord(Controller& c, std::uint32_t code, std::uint32_t index, std::uint32_t value);
// 'jse': the index, the record count and 0, then at most the first 16
// records.
bool sendJogRecords(Controller& c, std::uint32_t index, std::span<const JogRecord> records);

// 'ksV' and 'jX' with one word.
bool sendKsV(Controller& c, std::uint32_t value);
bool sendJX(Controller& c, std::uint32_t value);
// 'psC' and 'tsC': the caller's 24- or 40-byte record behind 0, 0 and its
// size.
bool sendPsC(Controller& c, const std::array<std::uint8_t, 24>& record);
bool sendTsC(Controller& c, const std::array<std::uint8_t, 40>& record);

// The float property 'PadS'; 0 when the request fails.
float getPadS(Controller& c);
bool setPadS(Controller& c, float value);

// 'Cg#': the low byte of the answer word. 'Cs#': the id, zero-extended.
bool getDeviceId(Controller& c, std::uint8_t& out);
void setDeviceId(Controller& c, std::uint8_t id);

// The index of a 5-bit packed pixel format (codes 24 to 31) in the order
// the packers use; false and `out` untouched for any other code.
bool packedFormatIndex(std::uint32_t format, std::int32_t& out);

// ---- Faces of the model classes (`Self` the service-client class that
// derives from them).

// The MIDI-mode pair and the 'DgL'/'DsL' pair of a product.
template <class Self, const ModelRequests& R>
class MidiModeFaces {
 public:
  // True when the service answers "MIDI".
  bool isMIDIMode() { return R.getModelMidiMode(self()); }
  // "MIDI" when `on`, else "APP ".
  bool setMIDIMode(bool on) { return R.setModelMidiMode(self(), on); }
  bool setDeviceL(bool on) { return R.setModelFlagL(self(), on); }
  // True when the service answers "true".
  bool getDeviceL() { return R.getModelFlagL(self()); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// The 'DgL' query of a product alone.
template <class Self, const ModelRequests& R>
class DeviceLFace {
 public:
  bool getDeviceL() { return R.getModelFlagL(static_cast<Self&>(*this)); }
};

// The key count and root key of the keyboards.
template <class Self>
class KeyboardFaces {
 public:
  bool queryKeys(int& out) { return Models::queryKeys(static_cast<Self&>(*this), out); }
  bool queryRootKey(int& out) { return Models::queryRootKey(static_cast<Self&>(*this), out); }
};

}  // namespace YQ::Ember2::Models
