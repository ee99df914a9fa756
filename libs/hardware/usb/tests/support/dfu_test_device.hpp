#pragma once
// A scripted firmware-update interface for the DFU device tests: a generic
// USB device (identity and strings) that also answers the driver's DFU
// requests.  By default it is a well-behaved device that is in dfuIDLE
// until the first block (download or upload), takes every block at once (GETSTATUS: OK,
// dfuDNLOAD-IDLE) and, after the zero-length block, reports dfuIDLE.  A test
// replaces the answers it cares about with scripts and reads back every DFU
// request with the virtual time it arrived at.
#include <yq/ember2/DFUDevice.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"
#include "support/usb_test_support.hpp"

namespace dfu_test {

namespace ioctl = platform::driver_ioctl;

struct DfuRecord {
  std::uint32_t code = 0;
  std::uint16_t blockNumber = 0;  // DNLOAD and UPLOAD
  std::uint16_t length = 0;       // DNLOAD: the block's length; UPLOAD: bytes asked for
  platform::Clock::time_point at{};
};

/// A GETSTATUS answer.
struct StatusReply {
  std::uint8_t status = 0;
  std::uint32_t pollMs = 0;
  std::uint8_t state = YQ::Ember2::DFU::State::dfuDNLOAD_IDLE;

  std::vector<std::uint8_t> bytes() const {
    return {status,
            static_cast<std::uint8_t>(pollMs),
            static_cast<std::uint8_t>(pollMs >> 8),
            static_cast<std::uint8_t>(pollMs >> 16),
            state,
            0};
  }
};

inline std::vector<std::uint8_t> driverInfoBytes(std::uint8_t mode, std::uint8_t attributes,
                                                 std::uint16_t detachTimeout, std::uint16_t transferSize) {
  return {mode,
          attributes,
          static_cast<std::uint8_t>(detachTimeout),
          static_cast<std::uint8_t>(detachTimeout >> 8),
          static_cast<std::uint8_t>(transferSize),
          static_cast<std::uint8_t>(transferSize >> 8),
          0};
}

class ScriptedDfuDevice : public platform::GenericUsbDevice {
 public:
  /// What GETSTATUS answers: called with the number of GETSTATUS requests
  /// since the last DNLOAD (0 for the first) and the last DNLOAD's record.
  using StatusScript = std::function<StatusReply(int pollsSinceDownload, const DfuRecord& lastDownload)>;

  explicit ScriptedDfuDevice(platform::UsbDeviceConfig config, std::vector<std::uint8_t> driverInfo)
      : GenericUsbDevice(std::move(config)), driverInfo_(std::move(driverInfo)) {}

  void io_control(platform::IoRequest& r) override {
    if ((r.code() >> 16) != 0x8086) {
      {
        std::lock_guard g(m_);
        otherRequestTimes_.push_back(platform::clock()->now());
      }
      return GenericUsbDevice::io_control(r);
    }
    std::unique_lock lock(m_);
    DfuRecord rec;
    rec.code = r.code();
    rec.at = platform::clock()->now();
    switch (r.code()) {
      case ioctl::dfu_driver_info: {
        records_.push_back(rec);
        const auto reply = driverInfo_;
        lock.unlock();
        return r.reply(reply);
      }
      case ioctl::dfu_download: {
        if (r.input().size() != sizeof(YQ::Ember2::DFU::TransferBlock))
          return r.fail(platform::win_error::invalid_parameter);
        const std::uint8_t* in = r.input().data();
        rec.blockNumber = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
        rec.length = static_cast<std::uint16_t>(in[2] | (in[3] << 8));
        records_.push_back(rec);
        lastDownload_ = rec;
        polls_ = 0;
        ++downloads_;
        if (keepData_) received_.insert(received_.end(), in + 4, in + 4 + std::min<std::size_t>(rec.length, 8192));
        if (rec.length == 0) state_ = YQ::Ember2::DFU::State::dfuMANIFEST_SYNC;
        if (failDownloadAt_ && downloads_ - 1 == *failDownloadAt_) {
          lock.unlock();
          return r.fail(platform::win_error::gen_failure);
        }
        lock.unlock();
        return r.complete();
      }
      case ioctl::dfu_get_status: {
        records_.push_back(rec);
        if (downloads_ == 0 && uploads_ == 0) {
          // Before the first block: the state it was left in.
          const int queries = queries_++;
          StatusReply reply{YQ::Ember2::DFU::Status::OK, 0, state_};
          if (state_ == YQ::Ember2::DFU::State::dfuERROR) reply.status = errorStatus_;
          if (idleScript_) {
            auto script = idleScript_;
            lock.unlock();
            reply = script(queries);
            lock.lock();
          }
          state_ = reply.state;
          lock.unlock();
          return r.reply(reply.bytes());
        }
        const int polls = polls_++;
        StatusReply reply;
        if (statusScript_) {
          auto script = statusScript_;
          const DfuRecord last = lastDownload_;
          lock.unlock();
          reply = script(polls, last);
          lock.lock();
        } else {
          reply.state = lastDownload_.length == 0 && lastDownload_.code != 0 ? YQ::Ember2::DFU::State::dfuIDLE
                                                                             : YQ::Ember2::DFU::State::dfuDNLOAD_IDLE;
        }
        state_ = reply.state;
        lock.unlock();
        return r.reply(reply.bytes());
      }
      case ioctl::dfu_get_state: {
        records_.push_back(rec);
        std::uint8_t s = stateScript_ ? stateScript_() : state_;
        lock.unlock();
        return r.reply(std::vector<std::uint8_t>{s});
      }
      case ioctl::dfu_upload: {
        if (r.input().size() != 2) return r.fail(platform::win_error::invalid_parameter);
        rec.blockNumber = static_cast<std::uint16_t>(r.input()[0] | (r.input()[1] << 8));
        rec.length = static_cast<std::uint16_t>(r.output().size());
        records_.push_back(rec);
        ++uploads_;
        const std::size_t left = uploadOffset_ < uploadImage_.size() ? uploadImage_.size() - uploadOffset_ : 0;
        const std::size_t n = std::min(left, r.output().size());
        std::vector<std::uint8_t> reply(uploadImage_.begin() + static_cast<std::ptrdiff_t>(uploadOffset_),
                                        uploadImage_.begin() + static_cast<std::ptrdiff_t>(uploadOffset_ + n));
        uploadOffset_ += n;
        lock.unlock();
        return r.reply(reply);
      }
      case ioctl::dfu_clear_status:
      case ioctl::dfu_abort:
        records_.push_back(rec);
        if (failClassRequests_) {
          lock.unlock();
          return r.fail(platform::win_error::gen_failure);
        }
        // DFU 1.1: CLRSTATUS leaves dfuERROR, ABORT the idle states; both
        // end in dfuIDLE.
        if (r.code() == ioctl::dfu_clear_status
                ? state_ == YQ::Ember2::DFU::State::dfuERROR
                : (state_ == YQ::Ember2::DFU::State::dfuDNLOAD_IDLE ||
                   state_ == YQ::Ember2::DFU::State::dfuUPLOAD_IDLE || state_ == YQ::Ember2::DFU::State::dfuIDLE)) {
          state_ = YQ::Ember2::DFU::State::dfuIDLE;
        }
        lock.unlock();
        return r.complete();
      case ioctl::dfu_detach:
      case ioctl::dfu_return_to_runtime:
        records_.push_back(rec);
        lock.unlock();
        return r.complete();
      default:
        lock.unlock();
        return reject_unknown(r);
    }
  }

  void setStatusScript(StatusScript s) {
    std::lock_guard g(m_);
    statusScript_ = std::move(s);
  }
  /// The state the device is in before the first block (an earlier
  /// program's leftover), with its status in dfuERROR; CLRSTATUS and ABORT
  /// act on it as DFU 1.1 says.
  void setStateBeforeDownload(std::uint8_t state, std::uint8_t errorStatus = 0) {
    std::lock_guard g(m_);
    state_ = state;
    errorStatus_ = errorStatus;
  }
  /// What GETSTATUS answers before the first block, by the count of such
  /// requests (0 for the first); replaces the state above.
  using IdleScript = std::function<StatusReply(int query)>;
  void setIdleScript(IdleScript s) {
    std::lock_guard g(m_);
    idleScript_ = std::move(s);
  }
  /// CLRSTATUS and ABORT fail (a stall).
  void failClassRequests(bool on) {
    std::lock_guard g(m_);
    failClassRequests_ = on;
  }
  void setStateScript(std::function<std::uint8_t()> s) {
    std::lock_guard g(m_);
    stateScript_ = std::move(s);
  }
  void setDriverInfo(std::vector<std::uint8_t> bytes) {
    std::lock_guard g(m_);
    driverInfo_ = std::move(bytes);
  }
  void keepData(bool on) {
    std::lock_guard g(m_);
    keepData_ = on;
  }
  void setUploadImage(std::vector<std::uint8_t> image) {
    std::lock_guard g(m_);
    uploadImage_ = std::move(image);
    uploadOffset_ = 0;
  }
  /// Every device-to-host vendor request gets all the bytes it asks for.
  void endlessPages(bool on) {
    std::lock_guard g(m_);
    endlessPages_ = on;
  }
  /// The DNLOAD with this 0-based index fails (gen_failure).
  void failDownloadAt(std::uint64_t index) {
    std::lock_guard g(m_);
    failDownloadAt_ = index;
  }

  std::vector<DfuRecord> records() const {
    std::lock_guard g(m_);
    return records_;
  }
  std::vector<DfuRecord> records(std::uint32_t code) const {
    std::lock_guard g(m_);
    std::vector<DfuRecord> out;
    for (const auto& r : records_)
      if (r.code == code) out.push_back(r);
    return out;
  }
  std::size_t count(std::uint32_t code) const { return records(code).size(); }
  std::vector<std::uint8_t> received() const {
    std::lock_guard g(m_);
    return received_;
  }
  /// When the requests other than the DFU ones (descriptors, strings)
  /// arrived: an open or an identity read of the interface.
  std::vector<platform::Clock::time_point> otherRequestTimes() const {
    std::lock_guard g(m_);
    return otherRequestTimes_;
  }
  void clearRecords() {
    std::lock_guard g(m_);
    records_.clear();
  }

 protected:
  void vendor_request(platform::IoRequest& request, const platform::VendorRequestHeader& header,
                      std::span<const std::uint8_t> dataOut) override {
    bool endless;
    {
      std::lock_guard g(m_);
      endless = endlessPages_;
    }
    if (endless && header.direction == 1) {
      std::vector<std::uint8_t> page(header.length, static_cast<std::uint8_t>(header.value));
      return request.reply(page);
    }
    GenericUsbDevice::vendor_request(request, header, dataOut);
  }

 private:
  mutable std::mutex m_;
  bool endlessPages_ = false;
  std::vector<std::uint8_t> driverInfo_;
  StatusScript statusScript_;
  std::function<std::uint8_t()> stateScript_;
  std::vector<DfuRecord> records_;
  std::vector<platform::Clock::time_point> otherRequestTimes_;
  DfuRecord lastDownload_;
  int polls_ = 0;
  int queries_ = 0;
  IdleScript idleScript_;
  std::uint8_t errorStatus_ = 0;
  bool failClassRequests_ = false;
  std::uint64_t downloads_ = 0;
  std::uint64_t uploads_ = 0;
  std::optional<std::uint64_t> failDownloadAt_;
  std::uint8_t state_ = YQ::Ember2::DFU::State::dfuIDLE;
  bool keepData_ = false;
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> uploadImage_;
  std::size_t uploadOffset_ = 0;
};

/// The firmware-update interface path of a TQ7 in DFU mode (or any product
/// id) under the maker's interface class.
inline std::u16string dfuPath(const std::u16string& instance, std::uint16_t productId = 0x2102) {
  return usb_test::usbPath(instance, 0x2E5C, productId, platform::yq_dfu_interface_class);
}

/// A scripted DFU-mode TQ7-49 plugged under the maker's firmware-update class.
struct ScriptedSetup {
  std::u16string path;
  std::shared_ptr<ScriptedDfuDevice> device;
};
inline ScriptedSetup plugScripted(std::vector<std::uint8_t> driverInfo, std::u16string serial = u"TQ7A0001",
                                  std::uint16_t productId = 0x2102, const std::u16string& instance = u"dfu1") {
  ScriptedSetup s;
  s.path = dfuPath(instance, productId);
  s.device = std::make_shared<ScriptedDfuDevice>(usb_test::usbConfig(0x2E5C, productId, std::move(serial), 0x0200),
                                                 std::move(driverInfo));
  usb_test::plug(platform::yq_dfu_interface_class, s.path, s.device);
  return s;
}

/// An image of `size` bytes whose bytes tell their position.
inline std::vector<std::uint8_t> patternImage(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 131u) ^ (i >> 8) ^ (i >> 16));
  return image;
}

}  // namespace dfu_test
