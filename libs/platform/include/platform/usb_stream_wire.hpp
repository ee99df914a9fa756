#pragma once
// How the maker's streaming interfaces (FX2 devices and the microcontroller
// devices of its own class driver) carry the driver's requests on the wire,
// as the USB backend (platform/usb_backend.hpp) drives them and a device
// answers them. Control requests are vendor requests to the interface
// (bmRequestType 0x41 out, 0xC1 in; wIndex the interface number):
//
// - command (out, the command bytes as data, at most max_command bytes):
//   the device carries out a driver command at once and keeps its reply
//   (possibly empty) for command_reply; an unknown command stalls.
// - command_reply (in, wLength the most the host takes): the reply of the
//   last command. The host sends one command at a time per interface and
//   takes its reply before the next, so a reply is never another's.
// - start_streaming (out, no data, wValue the start value the driver was
//   given) and stop_streaming (out, no data): the device sends messages
//   only between them.
// - channel_value (out, 5 bytes: uint8 channel, int32 value little-endian).
//
// Messages: each is one transfer on the interface's first IN endpoint
// (bulk or interrupt), byte 0 its type, the rest its payload; a message
// whose length is a multiple of the endpoint's wMaxPacketSize ends with a
// zero-length packet (unless it fills the host's read), so that two messages
// never run together. A zero-length transfer carries no message. A message
// is at most as long as one reply of the driver's 1024-byte reads can carry
// it: max_fx2_message bytes (FX2: a queued reply's count and the message's
// 12-byte record header beside it), max_microcontroller_message bytes
// (microcontroller: framed, the 12-byte frame header in place of the type
// byte); the host reads no more, and a longer one ends its transfer in an
// overflow and is dropped. The driver stamps each with the performance
// counter when it arrives (FX2 queued reads) or frames it with a 12-byte
// header: a uint32 sequence number counted from 1 since streaming started,
// byte 8 the type, bytes 10-11 the payload length (microcontroller reads).
//
// Pipe writes of a microcontroller device go to bulk OUT endpoint
// pipe_write_endpoint.
#include <cstddef>
#include <cstdint>

namespace platform::usb_stream_wire {

inline constexpr std::uint8_t request_out = 0x41;  // vendor, interface, host-to-device
inline constexpr std::uint8_t request_in = 0xC1;   // vendor, interface, device-to-host

inline constexpr std::uint8_t command = 0xD0;
inline constexpr std::uint8_t command_reply = 0xD1;
inline constexpr std::uint8_t start_streaming = 0xD2;
inline constexpr std::uint8_t stop_streaming = 0xD3;
inline constexpr std::uint8_t channel_value = 0xD4;

inline constexpr std::size_t max_command = 1024;
inline constexpr std::size_t max_command_reply = 1024;
inline constexpr std::size_t driver_read_size = 1024;
inline constexpr std::size_t max_fx2_message = driver_read_size - 4 - 12;
inline constexpr std::size_t frame_header_size = 12;
inline constexpr std::size_t max_microcontroller_message = 1 + driver_read_size - frame_header_size;
inline constexpr std::uint8_t pipe_write_endpoint = 0x02;

}  // namespace platform::usb_stream_wire
