// Fuzz target: input reports of any id, length and content through the
// input path of every direct model. Byte 0 picks the model; the rest is a
// sequence of reports (report id first), each prefixed by its length byte.
// Every report's events must be whole (a begin, then its end) and keep the
// ranges of their kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

using Make = std::unique_ptr<ControllerDevice> (*)(DeviceEventListener);

template <class D>
std::unique_ptr<ControllerDevice> make(DeviceEventListener l) {
  return std::make_unique<D>(std::move(l));
}

constexpr Make kModels[] = {
    make<Ostra::DuctorU::Device>,    make<Ostra::DuctorHV::Device>,      make<Ostra::DuctorTQ5::Device>,
    make<Ostra::DuctorTQ6::Device>,  make<Veltra::DuctorN6MK3::Device>,  make<Veltra::DuctorW9MK2::Device>,
    make<Veltra::HB6::Device>,       make<Veltra::HB9::Device>,          make<Veltra::DuctorR16MK3::Device>,
    make<Veltra::DuctorR19::Device>, make<Veltra::DuctorR60MK3::Device>, make<PulsaJam::Device>,
    make<PulsaMK3::Device>,          make<PulsaMintaMK3::Device>,        make<PulsaPlus::Device>,
};

struct Checker {
  int depth = 0;  // open device brackets
  void operator()(const DeviceEvent& e) {
    switch (e.kind) {
      case DeviceEvent::ReportBegin:
        if (e.number != 0) check(depth++ == 0);
        break;
      case DeviceEvent::ReportEnd:
        if (e.number != 0) check(--depth == 0);
        break;
      case DeviceEvent::Encoder:
        check(e.intValue() >= -7 && e.intValue() <= 8);
        break;
      case DeviceEvent::Jogwheel:
        check(e.intValue() >= -1440 && e.intValue() <= 1440);
        break;
      case DeviceEvent::Poti:
      case DeviceEvent::Fader:
      case DeviceEvent::Pedal:
        check(e.floatValue() >= 0.0f && e.floatValue() <= 1.0f);
        break;
      default:
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Checker checker;
  auto device = kModels[data[0] % std::size(kModels)]([&checker](const DeviceEvent& e) { checker(e); });
  std::size_t at = 1;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t n = std::min(length, size - at);
    std::vector<std::uint8_t> bytes(data + at, data + at + n);
    at += n;
    device->processInputReport(HIDReport(std::move(bytes)));
    check(checker.depth == 0);
  }
  // The handlers start over and read the same reports again.
  device->resetHandlers();
  return 0;
}
