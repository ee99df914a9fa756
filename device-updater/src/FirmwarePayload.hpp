#pragma once
// The firmware image the updater carries: the executable's resource of type
// "FWPL" named "payload", embedded by the build from the resource script
// DTQ7Updater.rc.in. It is never copied: the device receives it straight
// from the executable's memory.
#include <cstdint>
#include <optional>

namespace YQ {

inline constexpr char kFirmwarePayloadType[] = "FWPL";
inline constexpr char kFirmwarePayloadName[] = "payload";

// The payload's bytes in place, with `size` set to their count; null (and
// `size` untouched) when the executable carries no payload or one too large
// to describe with 32 bits. An empty payload gives its pointer and size 0,
// or null when it has no bytes at all.
const std::uint8_t* loadFirmwarePayload(unsigned& size);

// The size of the payload, if the executable carries one.
std::optional<std::uint64_t> carriedPayloadSize();

}  // namespace YQ
