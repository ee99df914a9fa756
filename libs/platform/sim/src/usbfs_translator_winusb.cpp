// The usbfs side of a simulated WinUSB device: bulk and interrupt URBs on
// its endpoints become reads and writes of its pipes (the pipe id is the
// endpoint address), and the pipe's answer ends the URB.
//
// As strict as the kernel: a URB on an endpoint the device's alternate
// setting 0 does not have is refused (-ENOENT); an interrupt URB on a bulk
// endpoint, or any URB on a control or isochronous one, is refused
// (-EINVAL); a bulk URB on an interrupt endpoint is carried as an interrupt
// one. An IN URB pends as the device's pipe does, until the device sent
// enough or a short packet; the device sends whole packets, so a URB whose
// length is not a multiple of the packet size may be overrun (-EOVERFLOW,
// the overrunning packet lost), as on the wire.
#include <cerrno>

#include "platform/little_endian.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/winusb_device.hpp"
#include "platform/winusb_requests.hpp"

namespace platform {

namespace {

class WinUsbTranslator final : public UsbfsTranslator {
 public:
  UsbfsCall transfer(const UsbfsInterface& interface, std::uint8_t type, std::uint8_t endpoint,
                     std::span<const std::uint8_t> data_out, std::size_t in_length) override {
    UsbfsCall call;
    const auto device = std::dynamic_pointer_cast<SimulatedWinUsbDevice>(interface.device);
    if (!device) {
      call.refuse = -ENOENT;
      return call;
    }
    std::optional<PipeInformation> pipe;
    for (const auto& p : device->pipes())
      if (p.pipe_id == endpoint) pipe = p;
    if (!pipe) {
      call.refuse = -ENOENT;
      return call;
    }
    const bool bulk_pipe = pipe->pipe_type == UsbPipeType::bulk;
    const bool interrupt_pipe = pipe->pipe_type == UsbPipeType::interrupt;
    if ((!bulk_pipe && !interrupt_pipe) || (type == UsbfsAdapter::urb_type_interrupt && !interrupt_pipe)) {
      call.refuse = -EINVAL;
      return call;
    }
    if (in_length > 0xFFFFFFFFu) {
      call.refuse = -ENOMEM;
      return call;
    }
    if ((endpoint & 0x80) != 0) {
      // The device fills whole packets: room for the last one's whole size.
      const std::size_t packet = std::max<std::size_t>(pipe->maximum_packet_size, 1);
      const std::size_t room = (in_length + packet - 1) / packet * packet;
      call.code = winusb_ioctl::read_pipe;
      call.input = {endpoint};
      call.output_size = static_cast<std::uint32_t>(std::min<std::size_t>(room, 0xFFFFFFFFu));
      call.answer = [](WinError status, std::span<const std::uint8_t> reply) {
        UsbfsResult r;
        r.status = usbfs_status(status);
        if (r.status == 0) r.data.assign(reply.begin(), reply.end());
        return r;
      };
      return call;
    }
    call.code = winusb_ioctl::write_pipe;
    call.input.reserve(1 + data_out.size());
    call.input.push_back(endpoint);
    call.input.insert(call.input.end(), data_out.begin(), data_out.end());
    call.output_size = 4;
    const std::size_t size = data_out.size();
    call.answer = [size](WinError status, std::span<const std::uint8_t> reply) {
      UsbfsResult r;
      r.status = usbfs_status(status);
      if (r.status == 0) r.sent = reply.size() >= 4 ? le::get32(reply.data()) : size;
      return r;
    };
    return call;
  }
};

}  // namespace

std::shared_ptr<UsbfsTranslator> make_winusb_translator() { return std::make_shared<WinUsbTranslator>(); }

}  // namespace platform
