// The usbfs adapter's own handling of a translated bulk or interrupt URB:
// the default answer hands an IN URB the bytes the device replied, however
// few, and an OUT URB takes all its data.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/testing/bus.hpp"

namespace {

using platform::UsbfsAdapter;

// Replies with as many bytes as the request's input names (its first byte).
class EchoLength final : public platform::BusDevice {
 public:
  void io_control(platform::IoRequest& request) override {
    const std::size_t n = request.input().empty() ? 0 : request.input()[0];
    request.reply(std::vector<std::uint8_t>(n, 0xA5));
  }
};

// Every URB a request with its length (IN) or its size (OUT) as input.
class Forward final : public platform::UsbfsTranslator {
 public:
  explicit Forward(std::uint8_t reply) : reply_(reply) {}
  platform::UsbfsCall transfer(const platform::UsbfsInterface&, std::uint8_t, std::uint8_t,
                               std::span<const std::uint8_t>, std::size_t in_length) override {
    platform::UsbfsCall call;
    call.code = 1;
    call.input = {reply_};
    call.output_size = static_cast<std::uint32_t>(in_length);
    return call;
  }

 private:
  std::uint8_t reply_;
};

// A device whose first interface has the bulk pipes 0x01 and 0x81, served
// by `device` through Forward(reply); the device as a whole a plain one.
std::vector<UsbfsAdapter::Interface> withPipes(std::shared_ptr<platform::BusDevice> device, std::uint8_t reply) {
  UsbfsAdapter::Interface whole;
  whole.device = std::make_shared<platform::GenericUsbDevice>(platform::UsbDeviceConfig{});
  whole.number = 0xFF;
  UsbfsAdapter::Interface pipes;
  pipes.device = std::move(device);
  pipes.number = 0;
  pipes.translator = std::make_shared<Forward>(reply);
  pipes.endpoints = {0x01, 0x81};
  return {whole, pipes};
}

TEST(UsbfsAdapterTest, DefaultAnswersGiveInUrbsTheReplyAndOutUrbsTheirWholeData) {
  struct Case {
    const char* name;
    std::uint8_t endpoint;
    std::size_t buffer;
    std::uint8_t reply;
    int status;
    int actual;
  };
  const Case cases[] = {
      {"IN, empty reply", 0x81, 64, 0, 0, 0},
      {"IN, short reply", 0x81, 64, 5, 0, 5},
      {"IN, full reply", 0x81, 8, 8, 0, 8},
      {"OUT", 0x01, 12, 0, 0, 12},
  };
  bus_test::BusScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbfsAdapter adapter(withPipes(std::make_shared<EchoLength>(), c.reply));
    const std::vector<std::uint8_t> buffer(c.buffer, 0);
    ASSERT_EQ(adapter.submit(1, UsbfsAdapter::urb_type_bulk, c.endpoint, buffer), 0);
    auto done = adapter.reap();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, c.status);
    EXPECT_EQ(done->actual_length, c.actual);
  }
}

// Holds each request open and, while it starts, lets the adapter's device
// go or the URB be discarded, as a cable pulled or a discard on another
// thread may do at that moment.
class GoesWhileItStarts final : public platform::BusDevice {
 public:
  std::function<void()> meanwhile;
  platform::PendingIo pending;
  void io_control(platform::IoRequest& request) override {
    pending = request.defer();
    if (meanwhile) meanwhile();
  }
};

// A URB whose device goes, or which is discarded, while its request starts
// is reaped once with the failure, and the request it started is ended
// rather than left pending for good.
TEST(UsbfsAdapterTest, ARequestStartedAsItsDeviceGoesOrItsUrbIsDiscardedIsEnded) {
  struct Case {
    const char* name;
    bool discard;
    int status;
  };
  const Case cases[] = {{"device gone", false, -ENODEV}, {"URB discarded", true, -ENOENT}};
  bus_test::BusScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<GoesWhileItStarts>();
    UsbfsAdapter adapter(withPipes(device, 0));
    device->meanwhile = [&] {
      if (c.discard)
        adapter.discard(1);
      else
        adapter.gone();
    };
    const std::vector<std::uint8_t> buffer(8, 0);
    ASSERT_EQ(adapter.submit(1, UsbfsAdapter::urb_type_bulk, 0x81, buffer), 0);
    auto done = adapter.reap();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, c.status);
    EXPECT_FALSE(adapter.reap());
    ASSERT_TRUE(device->pending);
    EXPECT_TRUE(device->pending.ended());
  }
}

}  // namespace
