#pragma once
// Crafted USB descriptors shared by the bulk device and descriptor dumper
// tests: little builders and a few whole configurations.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace usb_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
inline std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
inline std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

inline Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints, std::uint8_t cls,
                                 std::uint8_t subclass, std::uint8_t protocol, std::uint8_t string = 0) {
  return {9, 4, number, alternate, endpoints, cls, subclass, protocol, string};
}

// attributes: 2 bulk, 3 interrupt.
inline Bytes endpointDescriptor(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket,
                                std::uint8_t interval = 0) {
  return {7, 5, address, attributes, lo(maxPacket), hi(maxPacket), interval};
}

// A configuration descriptor around `body` with the right wTotalLength.
inline Bytes configuration(std::uint8_t interfaces, const Bytes& body, std::uint8_t attributes = 0x80,
                           std::uint8_t maxPower = 50) {
  const unsigned total = 9 + static_cast<unsigned>(body.size());
  Bytes out{9, 2, lo(total), hi(total), interfaces, 1, 0, attributes, maxPower};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bulk interface of the maker's bulk displays as the bulk tests use it:
// one vendor-specific interface (subclass 0xBD) with bulk OUT 0x01 and 0x02,
// bulk IN 0x81 and 0x83 (512-byte packets) and interrupt IN 0x82.
inline Bytes bulkDisplayConfiguration() {
  return configuration(1, concat({interfaceDescriptor(0, 0, 5, 0xFF, 0xBD, 0x00), endpointDescriptor(0x01, 2, 512),
                                  endpointDescriptor(0x81, 2, 512), endpointDescriptor(0x82, 3, 64, 1),
                                  endpointDescriptor(0x02, 2, 512), endpointDescriptor(0x83, 2, 512)}));
}

}  // namespace usb_fixtures
