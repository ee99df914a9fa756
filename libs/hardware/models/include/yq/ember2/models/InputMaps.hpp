#pragma once
// The input report maps of the direct models as constant data: per model,
// the handler-table entries {report id, byte offset, handler kind, count,
// maximum, first control number} in the order the model's handlers run,
// and the status bits its flag handler watches. buildHandlerMap turns a
// table into the handler map a model hands to its ControllerDevice part.
//
// Offsets count the payload bytes after the report id. Each entry is one
// shared handler with its own copy of the listener.
#include <cstdint>
#include <span>

#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/models/InputHandlers.hpp"

namespace YQ::Ember2::Models {

// The fifteen direct models.
enum class InputModel : std::uint8_t {
  DuctorU,
  DuctorHV,
  DuctorTQ5,
  DuctorTQ6,
  DuctorN6MK3,
  DuctorW9MK2,
  HB6,
  HB9,
  DuctorR16MK3,
  DuctorR19,
  DuctorR60MK3,
  PulsaJam,
  PulsaMK3,
  PulsaMintaMK3,
  PulsaPlus,
};
inline constexpr InputModel kInputModels[] = {
    InputModel::DuctorU,      InputModel::DuctorHV,      InputModel::DuctorTQ5,    InputModel::DuctorTQ6,
    InputModel::DuctorN6MK3,  InputModel::DuctorW9MK2,   InputModel::HB6,          InputModel::HB9,
    InputModel::DuctorR16MK3, InputModel::DuctorR19,     InputModel::DuctorR60MK3, InputModel::PulsaJam,
    InputModel::PulsaMK3,     InputModel::PulsaMintaMK3, InputModel::PulsaPlus};

enum class HandlerKind : std::uint8_t {
  Button,         // ButtonHandler(count)
  Encoder,        // EncoderHandler(count)
  ERP,            // ERPHandler(count)
  Poti,           // PotiHandler(count, maximum)
  Fader,          // FaderHandler(count, maximum)
  Pedal,          // PedalHandler(count, maximum)
  Touchstrip,     // TouchstripHandler(count)
  Jogwheel,       // JogwheelHandler(count), 1024 steps a turn
  MixerJogwheel,  // MixerJogwheelHandler(count)
  Pad,            // makePadHandler; count is the entry limit
  Flag,           // the model's StatusFlagHandler
  Selector,       // CrossfaderSelectorHandler
};

struct InputEntry {
  std::uint8_t reportId;
  std::uint32_t offset;
  HandlerKind kind;
  std::uint32_t count;
  std::uint32_t maximum;
  std::uint32_t firstNumber;
};

// One past the last payload byte that an entry's handler reads: its offset
// plus count times the width of one control; for a flag or selector handler
// the byte after the last one it watches.
std::uint32_t entryEnd(InputModel model, const InputEntry& entry);

// A model's entries, by ascending report id, each report's in handler order.
std::span<const InputEntry> inputMap(InputModel model);
// The status bits of the model's flag handler; null for a model without one.
const FlagLayout* flagLayout(InputModel model);
// A printable name.
const char* inputModelName(InputModel model);

// The handler map of a table: every entry's handler with its own copy of
// `listener`. Flag and selector handlers keep their status in `state`, and
// the flag handler reads `flags`; both must outlive the handlers.
ControllerDevice::HandlerMap buildHandlerMap(std::span<const InputEntry> table, const DeviceEventListener& listener,
                                             InputFlags* state = nullptr, const FlagLayout* flags = nullptr);

// The handler map of a model: its table, with its flag layout and `state`.
ControllerDevice::HandlerMap modelHandlers(InputModel model, const DeviceEventListener& listener,
                                           InputFlags* state = nullptr);

}  // namespace YQ::Ember2::Models
