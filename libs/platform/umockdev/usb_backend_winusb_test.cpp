// The USB backend's WinUSB interfaces through libusb and usbfs under
// umockdev: every WinUSB request answered from a strict simulated WinUSB
// device behind the usbfs adapter, compared with the same simulation
// answering on the bus directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "backend_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/event.hpp"
#include "platform/little_endian.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/winusb_device.hpp"
#include "platform/usb_backend.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/winusb.hpp"
#include "platform/winusb_requests.hpp"
#include "usbfs_testbed.hpp"

namespace platform {
namespace {

using namespace platform::testing;
using namespace std::chrono_literals;
namespace wi = winusb_ioctl;

// The rule given to the backend in SetUp and path() both use this class, so the two must stay the
// same for the tests to find the interface.
constexpr Guid winusb_class{0x5A5A0100, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
// Goes into the device descriptor, the backend's interface rule and the expected paths; the rule
// finds the simulated device by it.
constexpr std::uint16_t product_id = 0x2130;
// Endpoint addresses with the direction in bit 7: 0x81 and 0x82 are IN, 0x01 and 0x03 are OUT. The
// transfer test reads the direction from that bit.
constexpr std::uint8_t bulk_out = 0x01, bulk_in = 0x81, interrupt_in = 0x82, interrupt_out = 0x03;
constexpr std::uint8_t alternate_in = 0x84;  // only in alternate setting 1

// One vendor-specific interface: alternate setting 0 with a bulk pipe and an
// interrupt pipe each way, alternate setting 1 with one bulk IN pipe.
std::vector<std::uint8_t> winusb_configuration() {
  // The total length 62 is 9 for the configuration, 9 for alternate 0, 4 * 7 for its endpoints, 9
  // for alternate 1 and 7 for its endpoint. Adding an endpoint means changing this total and the
  // endpoint count of its interface descriptor. Packet sizes are little-endian, so 0x00, 0x02 is
  // 512.
  return {9,    2,    62,
          0,    1,    1,
          0,    0x80, 50,  // configuration
          9,    4,    0,
          0,    4,    0xFF,
          0xBD, 0,    0,  // interface 0, alternate 0
          7,    5,    bulk_out,
          2,    0x00, 0x02,
          0,  // bulk OUT, 512
          7,    5,    bulk_in,
          2,    0x00, 0x02,
          0,  // bulk IN, 512
          7,    5,    interrupt_in,
          3,    64,   0,
          1,  // interrupt IN, 64
          7,    5,    interrupt_out,
          3,    64,   0,
          4,  // interrupt OUT, 64
          9,    4,    0,
          1,    1,    0xFF,
          0xBD, 1,    0,  // interface 0, alternate 1
          7,    5,    alternate_in,
          2,    0x00, 0x02,
          0};  // bulk IN, 512
}

// The whole device, the interface's simulation and the directly plugged one are all built from
// this, so a difference between their answers can't come from their descriptors.
UsbDeviceConfig winusb_config() {
  UsbDeviceConfig c;
  c.product_id = product_id;
  c.bcd_device = 0x0105;
  c.manufacturer = u"Korvane";
  c.product = u"Ostra Ductor TQ7 Display";
  c.serial_number = u"BD0001";
  c.configuration = winusb_configuration();
  return c;
}

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on, repeating after 256
// bytes. Each step uses its own seed, which makes bytes left over from another step show up in a
// comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// Builds the input of a write request: the pipe id in the first byte, the payload after it.
// Without data only the pipe id remains, which is a write of zero bytes and not a malformed
// request.
std::vector<std::uint8_t> with_pipe(std::uint8_t pipe, std::vector<std::uint8_t> data = {}) {
  data.insert(data.begin(), pipe);
  return data;
}

// Encodes the request that sets a pipe's time-out. The value is four bytes, little-endian: 300 ms
// becomes 2C 01 00 00.
std::vector<std::uint8_t> timeout_policy(std::uint8_t pipe, std::uint32_t ms) {
  PipePolicyRequest r;
  r.pipe_id = pipe;
  r.policy = pipe_policy::pipe_transfer_timeout;
  r.value.resize(4);
  le::put32(r.value.data(), ms);
  return r.encode();
}

// What one request gave back. The bytes stay empty unless the request succeeded, so two refusals
// are equal as soon as their statuses are.
struct Answer {
  WinError status = win_error::success;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Answer& o) const { return status == o.status && bytes == o.bytes; }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the size
// in place of the content, as answers can be thousands of bytes long.
void PrintTo(const Answer& a, std::ostream* os) { *os << "status " << a.status << ", " << a.bytes.size() << " bytes"; }

// One request, waiting for its end however long it takes (on the clock).
Answer ask(const DeviceHandle& h, std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t out_size) {
  // The buffer is exactly as large as the size passed on, so the short-buffer cases really offer
  // the driver no more than they state.
  std::vector<std::uint8_t> out(out_size);
  std::uint32_t got = 0;
  Answer a;
  a.status = h.io_control(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), out_size, &got);
  // Only the count that the driver reported is kept, so a short answer isn't padded with the zeros
  // of the buffer. After a failure the count is ignored.
  if (a.status == win_error::success) a.bytes.assign(out.begin(), out.begin() + got);
  return a;
}

// Plays both ends of the connection. Requests go in through h_ to the backend, on through libusb
// and the usbfs testbed to adapter_, and end at sim_, which the tests also drive directly as the
// device's firmware would. open_oracle adds a second simulation that is reached without the
// backend.
class UsbBackendWinUsbTest : public UsbBackendTest {
 protected:
  // The adapter must be complete before the testbed gets it, and the device is added before the
  // backend starts. The handle can be opened only after that, since its path exists once the
  // backend has plugged the interface.
  void SetUp() override {
    UsbBackendTest::SetUp();
    const UsbDeviceConfig c = winusb_config();
    // Two objects stand for one physical device: device_ supplies the descriptors and answers for
    // the device as a whole, sim_ answers for interface 0. Both take the same configuration.
    device_ = std::make_shared<GenericUsbDevice>(c);
    sim_ = std::make_shared<SimulatedWinUsbDevice>(c, 0);
    UsbfsAdapter::Interface whole;
    whole.device = device_;
    whole.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
    whole.number = 0xFF;  // stands for the device
    UsbfsAdapter::Interface winusb;
    winusb.device = sim_;
    winusb.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side&mi_00"};
    winusb.number = 0;
    winusb.translator = make_winusb_translator();
    // The endpoints are taken from the simulation's own pipes, so the adapter's routing follows
    // the descriptor and needs no second list.
    for (const auto& p : sim_->pipes()) winusb.endpoints.push_back(p.pipe_id);
    adapter_ = std::make_shared<UsbfsAdapter>(std::vector<UsbfsAdapter::Interface>{whole, winusb});
    added_ = testbed_.add(4, 5, testing::descriptors_of(*device_), adapter_, false);
    UsbBackendOptions options;
    options.interfaces.push_back(UsbInterfaceRule{product_id, -1, UsbInterfaceRole::winusb, winusb_class});
    // A fatal assertion inside start would only leave start itself; the macro makes it end SetUp
    // too, and GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(start(options));
    h_ = open_device(path());
    ASSERT_TRUE(h_);
    // Initializing also clears the pipes' time-outs, so each test begins with reads that wait
    // without limit until it sets a policy.
    ASSERT_EQ(ask(h_, wi::initialize, {}, 0).status, win_error::success);
  }

  void TearDown() override {
    // Handles close before the backend and its libusb context go.
    h_.close();
    UsbBackendTest::TearDown();
  }

  // The path is computed, not looked up, so a test can still ask for it after the device was
  // removed, and can open it again after closing h_.
  std::u16string path() const { return backend_path(product_id, winusb_class, std::nullopt, 4); }

  // The same simulation, answering on the bus straight.
  DeviceHandle open_oracle() {
    // This simulation shares no state with sim_. A test that compares transfers must send the same
    // data to both, in the same order.
    oracle_ = std::make_shared<SimulatedWinUsbDevice>(winusb_config(), 0);
    const std::u16string oracle_path = u"\\\\?\\sim#winusb-oracle";
    // EXPECT is used here because the ASSERT macros return without a value and so can't stand in a
    // function that returns a handle.
    EXPECT_EQ(device_bus().plug(device_side_class, oracle_path, oracle_), win_error::success);
    DeviceHandle h = open_device(oracle_path);
    EXPECT_EQ(ask(h, wi::initialize, {}, 0).status, win_error::success);
    return h;
  }

  std::shared_ptr<GenericUsbDevice> device_;
  // Shared with the adapter. Tests use it to send data, to hold back writes and to count the
  // transfers that are waiting at the device.
  std::shared_ptr<SimulatedWinUsbDevice> sim_;
  // Null until a test calls open_oracle.
  std::shared_ptr<SimulatedWinUsbDevice> oracle_;
  std::shared_ptr<UsbfsAdapter> adapter_;
  // The testbed's record of the device, kept so that the removal test can unplug it.
  UsbfsTestbed::Device added_;
  // The handle through the backend. Tests may close and replace it; TearDown closes whichever one
  // it holds at the end.
  DeviceHandle h_;
};

// --- Plugging ------------------------------------------------------------------

TEST_F(UsbBackendWinUsbTest, TheRulesInterfaceIsPluggedUnderItsClassBesideTheWholeDevice) {
  // ElementsAre wants exactly this one path, so an interface plugged twice fails as well as a
  // missing one.
  EXPECT_THAT(device_bus().enumerate(winusb_class), ::testing::ElementsAre(path()));
  EXPECT_THAT(device_bus().enumerate(usb_device_interface_class),
              ::testing::ElementsAre(backend_path(product_id, usb_device_interface_class, std::nullopt, 4)));
  // A second handle shares the device; WinUsb_Initialize binds it too.
  DeviceHandle second = open_device(path());
  // h_ is still open at this point, so opening succeeds only if the interface allows more than one
  // handle.
  ASSERT_TRUE(second);
  // Starts as a failure so that the message of a failed check can't show a success that nobody
  // reported.
  WinError e = win_error::gen_failure;
  WinUsbInterface iface = winusb_initialize(second, &e);
  EXPECT_TRUE(iface) << e;
}

// --- Requests without transfers: answered as the simulation answers them ------

TEST_F(UsbBackendWinUsbTest, QueriesPoliciesDescriptorsAndRefusalsMatchTheSimulation) {
  // Both handles go through the same requests in the same order. Policies set by one case stay in
  // force for the later ones, alike on both sides.
  DeviceHandle oracle = open_oracle();
  // Built by hand because timeout_policy makes only well-formed time-outs. The last member is the
  // raw value, so short_value is a whole request around a value of 3 bytes where the time-out
  // takes 4.
  PipePolicyRequest raw_io{bulk_in, pipe_policy::raw_io, {1}};
  PipePolicyRequest policy_zero{bulk_in, 0, {1}};
  PipePolicyRequest policy_eight{bulk_in, 8, {1}};
  PipePolicyRequest short_value{bulk_in, pipe_policy::pipe_transfer_timeout, {1, 0, 0}};
  PipePolicyRequest control_pipe{0x00, pipe_policy::pipe_transfer_timeout, {0, 0, 0, 0}};
  auto broken_length = timeout_policy(bulk_in, 5);
  // Cut after encoding, so the message itself ends one byte early, unlike short_value, which was
  // encoded with its short value.
  broken_length.pop_back();
  // Takes the descriptor's type, index and language, as in 3, 2, 0x0409 for the product string in
  // US English. The encoded bytes are copied into a vector because that is what a case holds.
  const auto descriptor = [](std::uint8_t type, std::uint8_t index, std::uint16_t language) {
    const auto b = WinUsbDescriptorRequest{type, index, language}.encode();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  };
  struct Case {
    const char* name;
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::uint32_t out_size;
    // Agreement alone would also pass if both sides gave the same wrong status. A value here fixes
    // the status itself; without one, only the comparison counts.
    std::optional<WinError> expected;  // pinned where the case is about the status
  };
  // None of these cases moves data: the reads and writes are all refused, for the pipe, the input
  // or the room for the result. Sizes decide some of them: an interface setting takes 9 bytes and
  // is refused at 8, whereas a device descriptor of 18 bytes asked for with 8 is cut and succeeds.
  // A write needs 4 bytes of output for its count, so 3 are too few.
  const std::vector<Case> cases{
      {"initialize", wi::initialize, {}, 0, win_error::success},
      {"setting 0", wi::query_interface_settings, {0}, 9, win_error::success},
      {"setting 1", wi::query_interface_settings, {1}, 9, win_error::success},
      {"past the last setting", wi::query_interface_settings, {2}, 9, win_error::no_more_items},
      {"setting, short buffer", wi::query_interface_settings, {0}, 8, win_error::insufficient_buffer},
      {"setting, no index", wi::query_interface_settings, {}, 9, win_error::invalid_parameter},
      {"pipe 0.0", wi::query_pipe, {0, 0}, 8, win_error::success},
      {"pipe 0.1", wi::query_pipe, {0, 1}, 8, win_error::success},
      {"pipe 0.2", wi::query_pipe, {0, 2}, 8, win_error::success},
      {"pipe 0.3", wi::query_pipe, {0, 3}, 8, win_error::success},
      {"past the last pipe", wi::query_pipe, {0, 4}, 8, win_error::no_more_items},
      {"pipe 1.0", wi::query_pipe, {1, 0}, 8, win_error::success},
      {"past the last pipe of 1", wi::query_pipe, {1, 1}, 8, win_error::no_more_items},
      {"pipe of no setting", wi::query_pipe, {2, 0}, 8, win_error::no_more_items},
      {"pipe, one byte", wi::query_pipe, {0}, 8, win_error::invalid_parameter},
      {"time-out policy", wi::set_pipe_policy, timeout_policy(bulk_in, 300), 0, win_error::success},
      {"time-out of an unknown pipe", wi::set_pipe_policy, timeout_policy(0x85, 300), 0, win_error::invalid_parameter},
      {"time-out of alternate 1's pipe", wi::set_pipe_policy, timeout_policy(alternate_in, 300), 0,
       win_error::invalid_parameter},
      {"time-out of the control pipe", wi::set_pipe_policy, control_pipe.encode(), 0, win_error::invalid_parameter},
      {"time-out of 3 bytes", wi::set_pipe_policy, short_value.encode(), 0, win_error::invalid_parameter},
      {"value length wrong", wi::set_pipe_policy, broken_length, 0, win_error::invalid_parameter},
      {"RAW_IO accepted", wi::set_pipe_policy, raw_io.encode(), 0, win_error::success},
      {"policy 0", wi::set_pipe_policy, policy_zero.encode(), 0, win_error::invalid_parameter},
      {"policy 8", wi::set_pipe_policy, policy_eight.encode(), 0, win_error::invalid_parameter},
      {"read of an OUT pipe", wi::read_pipe, {bulk_out}, 64, win_error::invalid_parameter},
      {"read of an unknown pipe", wi::read_pipe, {0x85}, 64, win_error::invalid_parameter},
      {"read of alternate 1's pipe", wi::read_pipe, {alternate_in}, 64, win_error::invalid_parameter},
      {"read without a pipe", wi::read_pipe, {}, 64, win_error::invalid_parameter},
      {"write to an IN pipe", wi::write_pipe, with_pipe(bulk_in, {1, 2}), 4, win_error::invalid_parameter},
      {"write to an unknown pipe", wi::write_pipe, with_pipe(0x05, {1, 2}), 4, win_error::invalid_parameter},
      {"write without a pipe", wi::write_pipe, {}, 4, win_error::invalid_parameter},
      {"write, no room for the count", wi::write_pipe, with_pipe(bulk_out, {1, 2}), 3, win_error::insufficient_buffer},
      {"abort an idle pipe", wi::abort_pipe, {bulk_in}, 0, win_error::success},
      {"abort an unknown pipe", wi::abort_pipe, {0x85}, 0, win_error::invalid_parameter},
      {"device descriptor", wi::get_descriptor, descriptor(1, 0, 0), 18, win_error::success},
      {"device descriptor cut", wi::get_descriptor, descriptor(1, 0, 0), 8, win_error::success},
      {"device descriptor 1", wi::get_descriptor, descriptor(1, 1, 0), 18, win_error::gen_failure},
      {"configuration", wi::get_descriptor, descriptor(2, 0, 0), 255, win_error::success},
      {"configuration header", wi::get_descriptor, descriptor(2, 0, 0), 9, win_error::success},
      {"configuration 1", wi::get_descriptor, descriptor(2, 1, 0), 255, win_error::gen_failure},
      {"languages", wi::get_descriptor, descriptor(3, 0, 0), 255, win_error::success},
      {"product", wi::get_descriptor, descriptor(3, 2, 0x0409), 255, win_error::success},
      {"product cut", wi::get_descriptor, descriptor(3, 2, 0x0409), 10, win_error::success},
      {"product in German", wi::get_descriptor, descriptor(3, 2, 0x0407), 255, win_error::gen_failure},
      {"no such string", wi::get_descriptor, descriptor(3, 9, 0x0409), 255, win_error::gen_failure},
      {"a report descriptor", wi::get_descriptor, descriptor(0x22, 0, 0), 255, win_error::gen_failure},
      {"descriptor, 3 bytes", wi::get_descriptor, {1, 0, 0}, 18, win_error::invalid_parameter},
      {"driver version", driver_ioctl::driver_version, {}, 12, win_error::invalid_function},
      {"driver descriptor request", driver_ioctl::get_descriptor, descriptor_request(0, 1, 0), 18,
       win_error::invalid_function},
      {"vendor request", driver_ioctl::vendor_request, std::vector<std::uint8_t>(8, 0), 0, win_error::invalid_function},
      {"firmware update status", driver_ioctl::dfu_get_status, {}, 6, win_error::invalid_function},
  };
  for (const auto& c : cases) {
    const Answer backend = ask(h_, c.code, c.in, c.out_size);
    const Answer simulation = ask(oracle, c.code, c.in, c.out_size);
    // The bytes are compared along with the status, so a success with different content or a
    // different length fails too.
    EXPECT_EQ(backend, simulation) << c.name;
    if (c.expected) {
      EXPECT_EQ(backend.status, *c.expected) << c.name;
    }
  }
  // The answers themselves: the configuration's settings and pipes.
  EXPECT_EQ(ask(h_, wi::query_interface_settings, {1}, 9).bytes,
            (std::vector<std::uint8_t>{9, 4, 0, 1, 1, 0xFF, 0xBD, 1, 0}));
  // Index 2 of alternate setting 0 is the third endpoint descriptor, the interrupt IN pipe with
  // 64-byte packets and interval 1.
  const auto pipe = PipeInformation::decode(ask(h_, wi::query_pipe, {0, 2}, 8).bytes);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->pipe_type, UsbPipeType::interrupt);
  EXPECT_EQ(pipe->pipe_id, interrupt_in);
  EXPECT_EQ(pipe->maximum_packet_size, 64);
  EXPECT_EQ(pipe->interval, 1);
  // The buffer of 255 bytes is larger than the 62 of the configuration, so the answer has to be
  // the whole of it and no more.
  EXPECT_EQ(ask(h_, wi::get_descriptor, descriptor(2, 0, 0), 255).bytes, device_->configuration_descriptor());
  // Refused requests never reached the pipes.
  EXPECT_TRUE(sim_->received(bulk_out).empty());
}

// --- Transfers --------------------------------------------------------------------

// What the device sends before a request, then the request.
struct Step {
  std::uint8_t pipe;
  std::vector<std::uint8_t> send;  // the device sends it first (IN pipes)
  // Follows the data with an empty packet. Data that fills its last packet, such as 1024 bytes in
  // packets of 512, has no short packet, so a read with a larger buffer needs this to end.
  bool zero_length_packet = false;
  std::uint32_t read = 0;           // a read of this many bytes (IN), or
  std::vector<std::uint8_t> write;  // a write (OUT)
};

// Runs one list of steps against both simulations and compares each answer, the virtual time it
// took and, at the end, what each device received and has left.
TEST_F(UsbBackendWinUsbTest, ReadsAndWritesOnBulkAndInterruptPipesMatchTheSimulation) {
  DeviceHandle oracle = open_oracle();
  // Reads that the device never ends time out alike.
  for (auto pipe : {bulk_in, interrupt_in}) {
    // Some steps read when the device has nothing to send. Without a time-out such a synchronous
    // read would never return.
    ASSERT_EQ(ask(h_, wi::set_pipe_policy, timeout_policy(pipe, 1000), 0).status, win_error::success);
    ASSERT_EQ(ask(oracle, wi::set_pipe_policy, timeout_policy(pipe, 1000), 0).status, win_error::success);
  }
  // The order matters, as leftovers pass from step to step. Of 1024 bytes a read of 600 leaves
  // 424; with a zero-length packet behind them the next read ends there, without one a read of
  // 1000 times out and a read of exactly 424 must still get them. 17000 bytes are 33 full packets
  // and a short one of 104, so they end a read of 20000. On the interrupt pipe 100 bytes come as
  // 64 and 36: the first read of 50 leaves 14 of the first packet, which with the 36 fill the
  // second.
  const std::vector<Step> steps{
      // Writes of each kind, the zero-length packet among them.
      {bulk_out, {}, false, 0, pattern(1000, 1)},
      {bulk_out, {}, false, 0, pattern(1024, 2)},
      {bulk_out, {}, false, 0, {}},
      {bulk_out, {}, false, 0, pattern(40000, 3)},
      {interrupt_out, {}, false, 0, pattern(10, 4)},
      {interrupt_out, {}, false, 0, {}},
      // A read ends at a short packet...
      {bulk_in, pattern(700, 5), false, 1024, {}},
      // ...or with a full buffer; what is left waits for the next read, which
      // then ends at the zero-length packet.
      {bulk_in, pattern(1024, 6), true, 600, {}},
      {bulk_in, {}, false, 1000, {}},
      // The rest of a short packet ends a read.
      {bulk_in, pattern(100, 7), false, 40, {}},
      {bulk_in, {}, false, 1000, {}},
      // A large read across several transfers of the host.
      {bulk_in, pattern(17000, 8), false, 20000, {}},
      {bulk_in, pattern(16384, 9), true, 40000, {}},
      // A read that times out after taking what an earlier one left loses
      // none of it.
      {bulk_in, pattern(1024, 13), false, 600, {}},
      {bulk_in, {}, false, 1000, {}},
      {bulk_in, {}, false, 424, {}},
      // A read of nothing ends at once.
      {bulk_in, pattern(10, 10), false, 0, {}},
      {bulk_in, {}, false, 10, {}},
      // Nothing sent: the pipe's time-out.
      {bulk_in, {}, false, 64, {}},
      // Interrupt reads of parts of 64-byte packets.
      {interrupt_in, pattern(100, 11), false, 50, {}},
      {interrupt_in, {}, false, 50, {}},
      {interrupt_in, pattern(64, 12), true, 64, {}},
      {interrupt_in, {}, false, 64, {}},
      {interrupt_in, {}, false, 8, {}},
  };
  int i = 0;
  for (const auto& s : steps) {
    // Names the step by its index in any failure below, since the checks are the same for each
    // step.
    SCOPED_TRACE("step " + std::to_string(i++));
    // Both devices get the data before either request is made, so the two reads start from equal
    // states. Steps without data read what earlier ones left, or nothing.
    if (!s.send.empty() || s.zero_length_packet) {
      sim_->send(s.pipe, s.send, s.zero_length_packet);
      oracle_->send(s.pipe, s.send, s.zero_length_packet);
    }
    const bool in = (s.pipe & 0x80) != 0;
    const std::uint32_t code = in ? wi::read_pipe : wi::write_pipe;
    // A read's input is only the pipe id; its size is the output buffer's. A write carries its
    // payload behind the pipe id and gets back a 4-byte count.
    const auto input = in ? std::vector<std::uint8_t>{s.pipe} : with_pipe(s.pipe, s.write);
    const auto before = clock_->now();
    const Answer backend = ask(h_, code, input, in ? s.read : 4);
    // Taken before the directly plugged simulation is asked, because a time-out there moves the
    // same clock.
    const auto backend_time = clock_->now() - before;
    const Answer simulation = ask(oracle, code, input, in ? s.read : 4);
    EXPECT_EQ(backend, simulation);
    if (in) {
      // Time is virtual, so the comparison can be exact: a read that times out takes the full 1000
      // ms, and one that ends in another way takes none, however long the host really needed.
      EXPECT_EQ(backend_time, backend.status == win_error::sem_timeout ? Clock::duration(1000ms) : Clock::duration(0));
    } else {
      // This must be fatal: after a failure the answer has no bytes, and the next check would
      // decode a count from an empty buffer.
      ASSERT_EQ(backend.status, win_error::success);
      EXPECT_EQ(le::get32(backend.bytes.data()), s.write.size());
    }
  }
  // The writes reached the device as they were sent, the zero-length packets
  // as empty transfers.
  EXPECT_EQ(sim_->received(interrupt_out), oracle_->received(interrupt_out));
  const auto received = sim_->received(bulk_out);
  // Three writes arrive as one transfer each, and the large one as at least one more. The check is
  // fatal because the elements are indexed below.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[0], pattern(1000, 1));
  EXPECT_EQ(received[1], pattern(1024, 2));
  EXPECT_TRUE(received[2].empty());
  std::vector<std::uint8_t> large;
  // The host may split the 40000 bytes into several transfers. Everything after the first three is
  // joined, so the test checks content and order but not where the splits fall.
  for (std::size_t k = 3; k < received.size(); ++k) large.insert(large.end(), received[k].begin(), received[k].end());
  EXPECT_EQ(large, pattern(40000, 3));
  // Every byte the device sent was read; what the host held past a read's
  // buffer went to the next read.
  for (auto pipe : {bulk_in, interrupt_in}) {
    // Checks both places where something could remain: unread counts data that no read collected,
    // pending counts transfers still waiting at the device.
    EXPECT_EQ(sim_->unread(pipe), 0u);
    EXPECT_EQ(oracle_->unread(pipe), 0u);
    EXPECT_EQ(sim_->pending(pipe), 0u);
  }
}

// The buffers and overlapped structures are locals that pending reads write into, so here and in
// the tests below each request is brought to an end before the body returns.
TEST_F(UsbBackendWinUsbTest, AReadPendsUntilTheDeviceSentEnoughOrAShortPacket) {
  WinUsbInterface iface = winusb_initialize(h_);
  std::vector<std::uint8_t> buffer(1024);
  WinUsbOverlapped first, second;
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer, nullptr, &first), win_error::io_pending);
  std::vector<std::uint8_t> buffer2(100);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer2, nullptr, &second), win_error::io_pending);
  // Two reads are pending but the device sees one transfer, since the second read waits in the
  // backend for its turn. The transfer arrives asynchronously, hence the polling.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1; }));
  // One whole packet: not enough, and no short packet.
  sim_->send(bulk_in, pattern(512, 1));
  // 512 bytes are a full packet and the buffer takes 1024, so neither condition for ending the
  // read is met.
  EXPECT_FALSE(first.completed());
  // A short one ends the first read; the second, served after it, pends.
  sim_->send(bulk_in, pattern(88, 2));
  std::uint32_t got = 0;
  // The 88 bytes are a short packet, so the read ends with 512 + 88 = 600 bytes, both packets in
  // one result.
  ASSERT_EQ(winusb_overlapped_result(iface, first, &got, true), win_error::success);
  EXPECT_EQ(got, 600u);
  std::vector<std::uint8_t> expected = pattern(512, 1);
  const auto tail = pattern(88, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 600), expected);
  // Only now does the second read get its transfer at the device. It has to start empty, as the
  // first one took all 600 bytes.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1; }));
  EXPECT_FALSE(second.completed());
  sim_->send(bulk_in, pattern(30, 3));
  ASSERT_EQ(winusb_overlapped_result(iface, second, &got, true), win_error::success);
  EXPECT_EQ(got, 30u);
}

TEST_F(UsbBackendWinUsbTest, TheTransferTimeOutEndsAReadAndAWriteOnVirtualTimeAtTheMillisecond) {
  WinUsbInterface iface = winusb_initialize(h_);
  ASSERT_EQ(winusb_set_pipe_timeout(iface, bulk_in, 50), win_error::success);
  std::vector<std::uint8_t> buffer(64);
  WinUsbOverlapped read;
  const auto start = clock_->now();
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer, nullptr, &read), win_error::io_pending);
  // Makes sure that the transfer has reached the device before time moves; otherwise the later
  // check for zero pending could pass without a cancellation.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1; }));
  // Stops one millisecond short of the limit. Together with the next step this shows that the read
  // ends at 50 ms, not merely around it.
  clock_->advance(49ms);
  EXPECT_FALSE(read.completed());
  EXPECT_EQ(sim_->pending(bulk_in), 1u);
  clock_->advance(1ms);
  std::uint32_t got = 0;
  EXPECT_EQ(winusb_overlapped_result(iface, read, &got, true), win_error::sem_timeout);
  EXPECT_EQ(clock_->now() - start, 50ms);
  // The transfer was cancelled at the device too; data sent later is kept.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 0; }));
  // Sent only after the cancelled transfer is gone, which would otherwise take these bytes. The
  // next read must find all three.
  sim_->send(bulk_in, {1, 2, 3});
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer, &got), win_error::success);
  EXPECT_EQ(got, 3u);

  // A write the device holds, synchronously: it fails at 30 ms and never
  // counts as received.
  sim_->hold_out(bulk_out, true);
  ASSERT_EQ(winusb_set_pipe_timeout(iface, bulk_out, 30), win_error::success);
  const auto write_start = clock_->now();
  // Nothing advances the clock here by hand: the synchronous call waits on the virtual clock,
  // which stands 30 ms later when it returns.
  EXPECT_EQ(winusb_write_pipe(iface, bulk_out, pattern(10, 1), &got), win_error::sem_timeout);
  EXPECT_EQ(clock_->now() - write_start, 30ms);
  EXPECT_EQ(got, 0u);
  // The hold may be lifted only once the cancelled write has left the device; a write still
  // waiting there could complete and count as received.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_out) == 0; }));
  sim_->hold_out(bulk_out, false);
  EXPECT_TRUE(sim_->received(bulk_out).empty());

  // A read waiting behind another one times out on its own clock.
  ASSERT_EQ(winusb_set_pipe_timeout(iface, bulk_in, 0), win_error::success);
  WinUsbOverlapped first, second;
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer, nullptr, &first), win_error::io_pending);
  // A read takes the time-out in force when it starts. The change from 0 to 20 ms therefore
  // applies to the second read and leaves the first without a limit.
  ASSERT_EQ(winusb_set_pipe_timeout(iface, bulk_in, 20), win_error::success);
  std::vector<std::uint8_t> buffer2(64);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer2, nullptr, &second), win_error::io_pending);
  // The second read has no transfer at the device yet, but its 20 ms run from its own start: 19 ms
  // leave it pending, one more ends it.
  clock_->advance(19ms);
  EXPECT_FALSE(second.completed());
  clock_->advance(1ms);
  EXPECT_EQ(winusb_overlapped_result(iface, second, &got, true), win_error::sem_timeout);
  EXPECT_FALSE(first.completed());  // no time-out when it started
  // Initializing again clears the pipes' time-outs.
  ASSERT_EQ(winusb_set_pipe_timeout(iface, bulk_in, 20), win_error::success);
  // Sent as a bare request on the same handle, so iface stays usable and the first read stays
  // pending through it.
  ASSERT_EQ(ask(h_, wi::initialize, {}, 0).status, win_error::success);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, buffer2, nullptr, &second), win_error::io_pending);
  // Fifty times the cleared limit of 20 ms, so a time-out that had survived the initialization
  // would show.
  clock_->advance(1s);
  EXPECT_FALSE(second.completed());
  // Each send is one short packet and ends one read. The first read has waited longest and gets
  // the 4, the second gets the 5.
  sim_->send(bulk_in, {4});
  sim_->send(bulk_in, {5});
  ASSERT_EQ(winusb_overlapped_result(iface, first, &got, true), win_error::success);
  EXPECT_EQ(buffer[0], 4);
  ASSERT_EQ(winusb_overlapped_result(iface, second, &got, true), win_error::success);
  EXPECT_EQ(buffer2[0], 5);
}

TEST_F(UsbBackendWinUsbTest, AbortEndsThePipesTransfersBeforeItReturnsAndNoOtherPipes) {
  WinUsbInterface iface = winusb_initialize(h_);
  std::vector<std::uint8_t> a(64), b(64), c(64);
  WinUsbOverlapped first, second, interrupt, write;
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, nullptr, &first), win_error::io_pending);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, b, nullptr, &second), win_error::io_pending);
  ASSERT_EQ(winusb_read_pipe(iface, interrupt_in, c, nullptr, &interrupt), win_error::io_pending);
  // With writes held, the write stays pending at the device and can show that aborting the IN pipe
  // leaves other pipes alone.
  sim_->hold_out(bulk_out, true);
  ASSERT_EQ(winusb_write_pipe(iface, bulk_out, pattern(512, 1), nullptr, &write), win_error::io_pending);
  // The abort has to meet one read at the device and one still queued in the backend, so the test
  // waits until that state is reached.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1 && sim_->pending(bulk_out) == 1; }));

  ASSERT_EQ(winusb_abort_pipe(iface, bulk_in), win_error::success);
  // Checked at once, without polling: an abort returns only when the pipe's requests have ended
  // and its transfer is gone from the device. The results below are fetched without waiting for
  // the same reason.
  EXPECT_TRUE(first.completed());
  EXPECT_TRUE(second.completed());
  std::uint32_t got = 0;
  EXPECT_EQ(winusb_overlapped_result(iface, first, &got, false), win_error::operation_aborted);
  EXPECT_EQ(winusb_overlapped_result(iface, second, &got, false), win_error::operation_aborted);
  EXPECT_EQ(sim_->pending(bulk_in), 0u);
  EXPECT_FALSE(interrupt.completed());
  EXPECT_FALSE(write.completed());

  ASSERT_EQ(winusb_abort_pipe(iface, bulk_out), win_error::success);
  EXPECT_EQ(winusb_overlapped_result(iface, write, &got, false), win_error::operation_aborted);
  EXPECT_EQ(got, 0u);
  // Lifting the hold would let a write that was still at the device go through; the empty list
  // shows that the abort had removed it.
  sim_->hold_out(bulk_out, false);
  EXPECT_TRUE(sim_->received(bulk_out).empty());

  // The pipes work on afterwards.
  sim_->send(bulk_in, {9, 8});
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, &got), win_error::success);
  EXPECT_EQ(got, 2u);
  // The interrupt read was started before both aborts and is completed only now, so it survived
  // them.
  sim_->send(interrupt_in, {7});
  ASSERT_EQ(winusb_overlapped_result(iface, interrupt, &got, true), win_error::success);
  EXPECT_EQ(c[0], 7);
}

// --- Cancel, close and removal ---------------------------------------------------

TEST_F(UsbBackendWinUsbTest, CancelAndCloseEndPendingTransfersAndTheirUrbs) {
  WinUsbInterface iface = winusb_initialize(h_);
  std::vector<std::uint8_t> a(64), b(64);
  WinUsbOverlapped first, second;
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, nullptr, &first), win_error::io_pending);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, b, nullptr, &second), win_error::io_pending);
  // The one waiting for its turn, then the one with a transfer.
  ASSERT_EQ(winusb_cancel(iface, second), win_error::success);
  std::uint32_t got = 0;
  EXPECT_EQ(winusb_overlapped_result(iface, second, &got, true), win_error::operation_aborted);
  ASSERT_EQ(winusb_cancel(iface, first), win_error::success);
  EXPECT_EQ(winusb_overlapped_result(iface, first, &got, true), win_error::operation_aborted);
  // Polled, unlike after an abort: a cancelled request may be reported as ended before its
  // transfer has left the device.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 0; }));

  // Closing the handle ends its read and the read's URB.
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, nullptr, &first), win_error::io_pending);
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1; }));
  // The interface goes before the handle it was made from. Without it no result can be fetched, so
  // only the completion is checked below.
  iface.free();
  h_.close();
  EXPECT_TRUE(first.completed());
  // The new handle must wait for this: a transfer left at the device would swallow the bytes that
  // are sent next.
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 0; }));

  // A new handle reads what the device sends next, nothing lost.
  h_ = open_device(path());
  ASSERT_TRUE(h_);
  iface = winusb_initialize(h_);
  sim_->send(bulk_in, {1, 2, 3, 4});
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, &got), win_error::success);
  EXPECT_EQ(got, 4u);
}

// Covers the three states a request can be in when the device disappears: a read at the device, a
// read queued behind it and a write the device holds.
TEST_F(UsbBackendWinUsbTest, RemovalMidTransferEndsEveryPendingTransferWithTheRemoval) {
  WinUsbInterface iface = winusb_initialize(h_);
  std::vector<std::uint8_t> a(64), b(64);
  WinUsbOverlapped read, queued, write;
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, a, nullptr, &read), win_error::io_pending);
  ASSERT_EQ(winusb_read_pipe(iface, bulk_in, b, nullptr, &queued), win_error::io_pending);
  sim_->hold_out(bulk_out, true);
  ASSERT_EQ(winusb_write_pipe(iface, bulk_out, pattern(100, 1), nullptr, &write), win_error::io_pending);
  ASSERT_TRUE(eventually([&] { return sim_->pending(bulk_in) == 1 && sim_->pending(bulk_out) == 1; }));
  // The handle and the interface stay open across the removal, as they would in a program that is
  // using the device.
  testbed_.remove(added_);
  std::uint32_t got = 0;
  EXPECT_EQ(winusb_overlapped_result(iface, read, &got, true), win_error::driver_device_removed);
  // The queued read never had a transfer that could fail, yet it must report the removal too, not
  // a plain abort.
  EXPECT_EQ(winusb_overlapped_result(iface, queued, &got, true), win_error::driver_device_removed);
  EXPECT_EQ(winusb_overlapped_result(iface, write, &got, true), win_error::driver_device_removed);
  // The path leaves the bus asynchronously, so this is polled. The read that follows shows that
  // the old handle refuses new requests with the same status and doesn't leave them pending.
  ASSERT_TRUE(eventually([&] { return !device_bus().present(path()); }));
  EXPECT_EQ(winusb_read_pipe(iface, bulk_in, a, &got), win_error::driver_device_removed);
}

}  // namespace
}  // namespace platform
