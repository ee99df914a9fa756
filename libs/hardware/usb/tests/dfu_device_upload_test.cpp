// The DFU device's upload side, its 256-byte vendor pagers and the upgrade
// from firmware containers, against a scripted DFU interface.
#include <yq/ember2/DFUDevice.hpp>
#include <yq/ember2/DFUFirmwareFile.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "platform/usb_requests.hpp"
#include "support/dfu_test_device.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
using dfu_test::DfuRecord;
using dfu_test::StatusReply;
namespace ioctl = platform::driver_ioctl;
namespace State = YQ::Ember2::DFU::State;

namespace {

// Frees whatever buffer is current when the block ends, with delete[], so an array put in by a
// test has to come from new[]. The reads may replace a buffer that is too small with a larger one.
struct Owned {
  std::uint8_t* buffer = nullptr;
  ~Owned() { delete[] buffer; }
};

// Members are destroyed in reverse order: setup, dev, then scope. Keep scope first, so that dev is
// gone before the bus scope it was opened in ends.
struct PagerTest : ::testing::Test {
  usb_test::BusScope scope;
  DFUDevice dev;
  dfu_test::ScriptedSetup setup;

  // ASSERT_TRUE needs the void return type, and on failure it leaves this helper, not the test
  // that called it.
  void plugAndOpen(std::uint8_t mode = DFU::Mode::DFU, std::uint16_t transferSize = 4096,
                   std::uint16_t productId = 0x2102) {
    setup = dfu_test::plugScripted(dfu_test::driverInfoBytes(mode, DFU::kAttrManifestationTolerant, 30, transferSize),
                                   u"TQ7A0001", productId);
    dev.open(USBDeviceOSHandle(setup.path));
    ASSERT_TRUE(dev.isOpen());
  }

  struct SentPage {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
    std::vector<std::uint8_t> data;
    friend bool operator==(const SentPage&, const SentPage&) = default;
  };
  // The vendor requests the device received, in order.
  std::vector<SentPage> vendorRequests() const {
    std::vector<SentPage> out;
    for (const auto& r : setup.device->logged_requests()) {
      if (r.code != ioctl::vendor_request) continue;
      const auto h = platform::VendorRequestHeader::decode(r.input);
      if (!h) continue;
      SentPage p{h->bm_request_type(), h->request, h->value, h->index, h->length, {}};
      // The payload starts right behind the fixed-size header. A request without payload gives an
      // empty vector, which is how closing zero-length pages show up in the tests.
      p.data.assign(r.input.begin() + platform::VendorRequestHeader::size, r.input.end());
      out.push_back(std::move(p));
    }
    return out;
  }
};

// vendorRequests() walks the request log that is switched on here, so tests that check vendor
// writes build their device from this config. A container has to carry the vendor id 0x2E5C to be
// accepted in the Containers cases.
platform::UsbDeviceConfig loggingConfig(std::uint16_t productId) {
  auto c = usb_test::usbConfig(0x2E5C, productId, u"TQ7A0001", 0x0200);
  c.log_requests = true;
  return c;
}

// --- Upload ----------------------------------------------------------------

TEST_F(PagerTest, UploadAsksForTheBlocksLengthAndTakesWhatComesBack) {
  plugAndOpen();
  setup.device->setUploadImage(dfu_test::patternImage(100));
  DFU::TransferBlock block{};
  block.blockNumber = 7;
  // length goes in as the number of bytes wanted and comes back as the number received. The first
  // upload takes 64 of the 100 bytes; the second asks for 8192 and gets the remaining 36.
  block.length = 64;
  ASSERT_TRUE(dev.upload(block));
  EXPECT_EQ(block.length, 64);
  block.length = 8192;
  ASSERT_TRUE(dev.upload(block));
  EXPECT_EQ(block.length, 36);
  const auto uploads = setup.device->records(ioctl::dfu_upload);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].blockNumber, 7);
  EXPECT_EQ(uploads[0].length, 64);
  EXPECT_EQ(uploads[1].length, 8192);

  // A length the block cannot hold is refused before the driver sees it.
  block.length = 8193;
  EXPECT_FALSE(dev.upload(block));
  EXPECT_EQ(setup.device->count(ioctl::dfu_upload), 2u);
}

// callerSize is what size starts with. Without a caller buffer it must not matter: ownBufferSized
// starts with 300 and still has to come back with 10500.
struct ReadImageCase {
  const char* name;
  std::size_t imageSize;
  std::uint32_t callerBuffer;  // 0: none given
  std::uint32_t callerSize;
};

class ReadImage : public PagerTest, public ::testing::WithParamInterface<ReadImageCase> {};

TEST_P(ReadImage, ReadsTheWholeImageIntoAGrowingBuffer) {
  const ReadImageCase c = GetParam();
  plugAndOpen(DFU::Mode::DFU, 1000);
  const auto image = dfu_test::patternImage(c.imageSize);
  setup.device->setUploadImage(image);

  Owned owned;
  if (c.callerBuffer) owned.buffer = new std::uint8_t[c.callerBuffer];
  std::uint32_t size = c.callerSize;
  DFU::GetStatus status;
  // size is the capacity on the way in and the byte count on the way out. In smallCallerBuffer the
  // 10-byte array cannot hold the first block of 1000, so readImage has to put a larger array in
  // owned.buffer.
  ASSERT_TRUE(dev.readImage(owned.buffer, size, status));
  ASSERT_EQ(size, image.size());
  EXPECT_EQ(std::vector<std::uint8_t>(owned.buffer, owned.buffer + size), image);
  EXPECT_EQ(status.bStatus, 0);

  const auto uploads = setup.device->records(ioctl::dfu_upload);
  // Full blocks, a short one when the size is not a multiple, and the
  // empty one that ends the upload.
  const std::size_t blocks = c.imageSize / 1000 + (c.imageSize % 1000 ? 1 : 0) + 1;
  // For 10500 bytes this is 10 + 1 + 1 = 12 uploads, for 5000 bytes 5 + 0 + 1 = 6, and for 70000
  // bytes 70 + 0 + 1 = 71.
  ASSERT_EQ(uploads.size(), blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    EXPECT_EQ(uploads[i].blockNumber, i);
    EXPECT_EQ(uploads[i].length, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadImage,
                         ::testing::Values(ReadImageCase{"ownBuffer", 10500, 0, 0},
                                           ReadImageCase{"ownBufferSized", 10500, 0, 300},
                                           ReadImageCase{"smallCallerBuffer", 10500, 10, 10},
                                           ReadImageCase{"exactMultiple", 5000, 0, 0},
                                           ReadImageCase{"largerThanDefault", 70000, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagerTest, ReadImageEndsOnEmptyFirstBlockDeviceErrorOrUnsupportedTransferSize) {
  plugAndOpen(DFU::Mode::DFU, 1000);
  {
    // Nothing to read: the first upload returns no bytes.
    Owned owned;
    std::uint32_t size = 0;
    DFU::GetStatus status;
    // An upload without a single byte counts as a failure although the device reports no error, so
    // bStatus alone does not tell a caller whether the read worked.
    EXPECT_FALSE(dev.readImage(owned.buffer, size, status));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(status.bStatus, 0);
  }
  {
    // The device reports an error after the second block.
    setup.device->setUploadImage(dfu_test::patternImage(5000));
    int polls = 0;
    // The second poll belongs to the second block. Its error makes readImage leave that block out
    // of the count, so size stays at the 1000 bytes of the first block although a second one was
    // transferred.
    setup.device->setStatusScript([&polls](int, const DfuRecord&) {
      return ++polls == 2 ? StatusReply{6, 0, State::dfuERROR} : StatusReply{0, 0, State::dfuUPLOAD_IDLE};
    });
    Owned owned;
    std::uint32_t size = 0;
    DFU::GetStatus status;
    EXPECT_FALSE(dev.readImage(owned.buffer, size, status));
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(status.bStatus, 6);
    EXPECT_EQ(status.bState, State::dfuERROR);
  }
  {
    // A given buffer of size 0: nothing happens.
    Owned owned;
    owned.buffer = new std::uint8_t[1];
    std::uint32_t size = 0;
    DFU::GetStatus status;
    // 99 is a marker: finding it unchanged afterwards shows that readImage returned before it
    // wrote to status.
    status.bState = 99;
    EXPECT_FALSE(dev.readImage(owned.buffer, size, status));
    EXPECT_EQ(status.bState, 99);
  }
  {
    usb_test::LogCapture log(2, {});
    setup.device->setDriverInfo(dfu_test::driverInfoBytes(2, 0, 30, 8192));
    ASSERT_TRUE(dev.readDriverInfo());
    Owned owned;
    std::uint32_t size = 0;
    DFU::GetStatus status;
    // Uploads from the blocks above are already on record, so the check compares with this count
    // and not with zero. upload() takes a block of 8192 bytes, but readImage refuses that transfer
    // size before its first upload.
    const auto before = setup.device->count(ioctl::dfu_upload);
    EXPECT_FALSE(dev.readImage(owned.buffer, size, status));
    EXPECT_EQ(status.bStatus, 14);
    EXPECT_EQ(setup.device->count(ioctl::dfu_upload), before);
    EXPECT_EQ(log.text(), "DFUDevice: Unsupported wTransferSize (8192)\n");
  }
}

// --- Vendor pages ------------------------------------------------------------

TEST_F(PagerTest, InterfaceDataIsReadPageByPageIntoAGrowingBuffer) {
  plugAndOpen();
  // Pages 0 to 2 full, page 3 short.
  std::vector<std::uint8_t> expected;
  for (std::uint16_t page = 0; page < 4; ++page) {
    std::vector<std::uint8_t> bytes(page < 3 ? 256 : 10, static_cast<std::uint8_t>(0xA0 + page));
    // The request number is 28 plus the selector, here 31, and the page number travels in wValue.
    // The fill bytes 0xA0 to 0xA3 differ from page to page, so pages in the wrong order would show
    // in the comparison.
    setup.device->set_vendor_data(0xC1, 28 + 3, page, 0, bytes);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  // A caller buffer smaller than one page must not be overrun.
  Owned owned;
  owned.buffer = new std::uint8_t[10];
  std::uint32_t size = 10;
  // Page 3 is shorter than 256 bytes and so ends the read with success, after 3 * 256 + 10 = 778
  // bytes.
  ASSERT_TRUE(dev.readInterfaceData(owned.buffer, size, 3));
  ASSERT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(owned.buffer, owned.buffer + size), expected);
}

TEST_F(PagerTest, FullPagesKeepTheReadGoingUntilARequestFails) {
  plugAndOpen();
  // 300 full pages (more than the default 64 KiB), then no page 300: the
  // request stalls.
  for (std::uint16_t page = 0; page < 300; ++page)
    setup.device->set_vendor_data(0xC1, 28, page, 0, std::vector<std::uint8_t>(256, static_cast<std::uint8_t>(page)));
  Owned owned;
  std::uint32_t size = 0;
  // The result is false because no short page closed the data, yet size and the buffer still hold
  // what arrived before the failure: 300 * 256 = 76800 bytes.
  EXPECT_FALSE(dev.readInterfaceData(owned.buffer, size, 0));
  EXPECT_EQ(size, 300u * 256u);
  for (std::uint32_t i = 0; i < size; i += 256) ASSERT_EQ(owned.buffer[i], static_cast<std::uint8_t>(i / 256)) << i;
}

TEST_F(PagerTest, SfrPagesEndAtTheLastPageNumberInsteadOfWrapping) {
  plugAndOpen();
  setup.device->endlessPages(true);
  Owned owned;
  std::uint32_t size = 0;
  EXPECT_FALSE(dev.readSfrData(owned.buffer, size));
  // Pages 0x5249 to 0xFFFF, each filled with its page number's low byte.
  const std::uint32_t pages = 0x10000 - 0x5249;
  // This is 44471 pages or 11384576 bytes. The device keeps returning full pages, so a 16-bit page
  // number that wrapped to 0 would keep the read going; it has to stop after 0xFFFF and report
  // failure for want of a short page.
  ASSERT_EQ(size, pages * 256);
  EXPECT_EQ(owned.buffer[0], 0x49);
  EXPECT_EQ(owned.buffer[size - 1], 0xFF);
}

// pages lists the expected requests in order. A write ends with a page shorter than 256 bytes: 300
// bytes give 256 and 44, while 512 bytes give 256, 256 and an empty third page.
struct WriteCase {
  const char* name;
  bool sfr;
  int selector;
  std::uint32_t length;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pages;  // wValue, wLength
};

class WritePages : public PagerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritePages, SendFullPagesThenTheRest) {
  const WriteCase c = GetParam();
  setup.path = dfu_test::dfuPath(u"log", 0x2102);
  setup.device =
      std::make_shared<dfu_test::ScriptedDfuDevice>(loggingConfig(0x2102), dfu_test::driverInfoBytes(2, 0, 30, 4096));
  usb_test::plug(platform::yq_dfu_interface_class, setup.path, setup.device);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(setup.path)));

  const auto data = dfu_test::patternImage(c.length);
  ASSERT_TRUE(c.sfr ? dev.writeSfrData(data.data(), c.length)
                    : dev.writeInterfaceData(data.data(), c.length, c.selector));

  const auto sent = vendorRequests();
  ASSERT_EQ(sent.size(), c.pages.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bmRequestType, c.sfr ? 0x40 : 0x41) << i;
    // The request number is a single byte: selector 250 gives 28 + 250 = 278, which is cut to 22.
    // SFR pages use the fixed number 0x62 and address the device (0x40), the others address the
    // interface (0x41).
    EXPECT_EQ(sent[i].bRequest, c.sfr ? 0x62 : static_cast<std::uint8_t>(28 + c.selector)) << i;
    EXPECT_EQ(sent[i].wIndex, 0) << i;
    EXPECT_EQ(sent[i].wValue, c.pages[i].first) << i;
    EXPECT_EQ(sent[i].wLength, c.pages[i].second) << i;
    EXPECT_EQ(sent[i].data, std::vector<std::uint8_t>(data.begin() + offset, data.begin() + offset + c.pages[i].second))
        << i;
    offset += c.pages[i].second;
  }
  EXPECT_EQ(offset, c.length);  // every byte went out

  if (c.sfr) {
    // What was written reads back the same.
    Owned owned;
    std::uint32_t size = 0;
    // The read returns true when a short page ends the data. For sfr512 that is the empty page
    // 0x524B, without which the read would have to go on past the written pages.
    ASSERT_TRUE(dev.readSfrData(owned.buffer, size));
    EXPECT_EQ(std::vector<std::uint8_t>(owned.buffer, owned.buffer + size), data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritePages,
    ::testing::Values(WriteCase{"interface512", false, 0, 512, {{0, 256}, {1, 256}, {2, 0}}},
                      WriteCase{"interface300", false, 2, 300, {{0, 256}, {1, 44}}},
                      WriteCase{"interface10", false, 1, 10, {{0, 10}}},
                      WriteCase{"selectorWraps", false, 250, 10, {{0, 10}}},
                      WriteCase{"sfr100", true, 0, 100, {{0x5249, 100}}},
                      // Longer SFR payloads are paged like the reads: every byte goes out.
                      WriteCase{"sfr600", true, 0, 600, {{0x5249, 256}, {0x524A, 256}, {0x524B, 88}}},
                      WriteCase{"sfr512", true, 0, 512, {{0x5249, 256}, {0x524A, 256}, {0x524B, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagerTest, WritesAreRefusedWithoutDataOutsideDfuModeOrPastTheLastPageNumber) {
  setup.path = dfu_test::dfuPath(u"log", 0x2102);
  setup.device =
      std::make_shared<dfu_test::ScriptedDfuDevice>(loggingConfig(0x2102), dfu_test::driverInfoBytes(2, 0, 30, 4096));
  usb_test::plug(platform::yq_dfu_interface_class, setup.path, setup.device);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(setup.path)));

  const std::vector<std::uint8_t> data(300, 1);
  EXPECT_FALSE(dev.writeInterfaceData(nullptr, 300, 0));
  EXPECT_FALSE(dev.writeInterfaceData(data.data(), 0, 0));
  // An SFR payload whose pages would run past wValue 0xFFFF.
  const std::vector<std::uint8_t> big((0x10000 - 0x5249) * 256, 2);
  // The size sits right at the edge. Its 44471 full pages fit exactly into 0x5249 to 0xFFFF, but a
  // multiple of 256 also needs an empty closing page, which would be number 0x10000. The refusal
  // has to come before the first page is sent, as the log must stay empty.
  EXPECT_FALSE(dev.writeSfrData(big.data(), static_cast<std::uint32_t>(big.size())));
  EXPECT_TRUE(vendorRequests().empty());

  // The first argument is the mode: 2 in the cases that write, 1 here. dev learns of the change
  // when it reads the driver info again.
  setup.device->setDriverInfo(dfu_test::driverInfoBytes(1, 0, 30, 4096));
  ASSERT_TRUE(dev.readDriverInfo());
  EXPECT_FALSE(dev.writeInterfaceData(data.data(), 300, 0));
  EXPECT_FALSE(dev.writeSfrData(data.data(), 300));
  EXPECT_TRUE(vendorRequests().empty());
}

// --- Upgrade from containers ---------------------------------------------------

DFUFirmwareFile container(std::uint32_t tag, std::uint16_t vendorId, std::uint16_t productId,
                          std::vector<std::uint8_t> payload) {
  // The checksum is not set here, because the DFUFirmwareFile constructor computes it and writes
  // it into the suffix passed in. That is why suffix is a named object that can be changed.
  DFUFirmwareFile::Suffix suffix;
  suffix.setTag(tag);
  suffix.suffixLength = 16;
  suffix.dfuVersion = 0x0100;
  suffix.vendorId = vendorId;
  suffix.productId = productId;
  suffix.deviceRelease = 0x0213;
  return DFUFirmwareFile(std::move(payload), suffix);
}

// The vendor id has to match, and the product id has to fit the device. In mode 2, device 0x2102
// takes 0x2100 as well as 0x2102, but device 0x2100 does not take 0x2102.
struct ContainerCase {
  const char* name;
  std::uint16_t deviceProductId;
  std::uint8_t deviceMode;
  std::uint32_t tag;
  std::uint16_t vendorId;
  std::uint16_t productId;
  bool accepted;
};

class Containers : public PagerTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(Containers, AreCheckedAgainstTheDeviceAndWrittenByTheirKind) {
  const ContainerCase c = GetParam();
  setup.path = dfu_test::dfuPath(u"ct", c.deviceProductId);
  setup.device = std::make_shared<dfu_test::ScriptedDfuDevice>(loggingConfig(c.deviceProductId),
                                                               dfu_test::driverInfoBytes(c.deviceMode, 0x04, 30, 1024));
  usb_test::plug(platform::yq_dfu_interface_class, setup.path, setup.device);
  dev.open(USBDeviceOSHandle(setup.path));
  ASSERT_TRUE(dev.isOpen());
  setup.device->keepData(true);

  const auto payload = dfu_test::patternImage(3000);
  const DFUFirmwareFile file = container(c.tag, c.vendorId, c.productId, payload);
  // The selector 5 matters for the IMG, PGA and PIC kinds, where it gives request 33. A DFU
  // payload goes out by download and an SFR payload by request 0x62.
  EXPECT_EQ(dev.upgradeFromContainer(file, 5), c.accepted);

  if (!c.accepted) {
    EXPECT_EQ(setup.device->count(ioctl::dfu_download), 0u);
    EXPECT_TRUE(vendorRequests().empty());
  } else if (c.tag == DFUFirmwareFile::kTagDFU) {
    EXPECT_EQ(setup.device->received(), payload);  // the payload only, without the suffix
  } else {
    const auto sent = vendorRequests();
    ASSERT_FALSE(sent.empty());
    const bool sfr = c.tag == DFUFirmwareFile::kTagSFR;
    EXPECT_EQ(sent.front().bRequest, sfr ? 0x62 : 28 + 5);
    EXPECT_EQ(sent.front().wValue, sfr ? 0x5249 : 0);
    std::vector<std::uint8_t> all;
    // The 3000 bytes go out as eleven full pages and one of 184. Joined in the order sent, they
    // have to give the payload without its suffix.
    for (const auto& p : sent) all.insert(all.end(), p.data.begin(), p.data.end());
    EXPECT_EQ(all, payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Containers,
    ::testing::Values(ContainerCase{"runtimeIdOnDfuDevice", 0x2102, 2, DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2100, true},
                      ContainerCase{"dfuIdOnDfuDevice", 0x2102, 2, DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2102, true},
                      ContainerCase{"dfuIdOnOtherDevice", 0x2100, 2, DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2102, false},
                      ContainerCase{"otherModel", 0x2102, 2, DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2110, false},
                      ContainerCase{"otherVendor", 0x2102, 2, DFUFirmwareFile::kTagDFU, 0x1234, 0x2100, false},
                      ContainerCase{"runtimeMode", 0x2102, 1, DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2102, false},
                      ContainerCase{"unknownTag", 0x2102, 2, 0x58595A00, 0x2E5C, 0x2102, false},
                      ContainerCase{"img", 0x2102, 2, DFUFirmwareFile::kTagIMG, 0x2E5C, 0x2100, true},
                      ContainerCase{"pga", 0x2102, 2, DFUFirmwareFile::kTagPGA, 0x2E5C, 0x2100, true},
                      ContainerCase{"pic", 0x2102, 2, DFUFirmwareFile::kTagPIC, 0x2E5C, 0x2100, true},
                      ContainerCase{"sfr", 0x2102, 2, DFUFirmwareFile::kTagSFR, 0x2E5C, 0x2102, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagerTest, AContainerWithABadChecksumIsRefused) {
  plugAndOpen();
  auto bytes = container(DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2102, dfu_test::patternImage(100)).bytes();
  // Index 10 lies inside the 100-byte payload, so the tag and the ids still fit the device and the
  // checksum is the one thing wrong.
  bytes[10] ^= 1;
  const platform::testing::ScratchDir dir;
  const auto path = (dir / "bad.dfu").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  EXPECT_FALSE(dev.upgradeFromFile(path, 0));
  EXPECT_EQ(setup.device->count(ioctl::dfu_download), 0u);
  std::filesystem::remove(path);
}

TEST_F(PagerTest, UpgradeFromFileLoadsTheContainerFirst) {
  plugAndOpen(DFU::Mode::DFU, 1024);
  setup.device->keepData(true);
  const auto payload = dfu_test::patternImage(5000);
  const platform::testing::ScratchDir dir;
  const auto path = (dir / "up.dfu").string();
  ASSERT_TRUE(container(DFUFirmwareFile::kTagDFU, 0x2E5C, 0x2100, payload).save(path));
  EXPECT_TRUE(dev.upgradeFromFile(path, 0));
  EXPECT_EQ(setup.device->received(), payload);
  // Removing the file also sets up the next check: with nothing to load, the same call on the same
  // open device has to fail.
  std::filesystem::remove(path);
  EXPECT_FALSE(dev.upgradeFromFile(path, 0));
}

}  // namespace
