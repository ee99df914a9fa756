/*
 * Finds a keyboard of the line, moves it into its DFU mode and sends it the carried image on a
 * separate thread. A scan leaves device_ open on a matching keyboard, or keeps the error of one
 * that refused. enterUpdateMode or isInUpdateMode must then succeed before startUpdate, which
 * turns away a device that is not in that mode. The thread writes the image, returns the keyboard
 * to its runtime firmware, closes the device, sleeps and stores one result code. The two threads
 * meet in three flags under threadMutex_, and threadCv_ wakes both the thread's closing sleep and
 * a caller that waits for its end.
 */
#include "DTQ7UpdaterUpgradeLogic.hpp"

#include <yq/ember2/DFUNames.hpp>
#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/Log.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>

#include <cstdio>
#include <exception>
#include <system_error>

#include "FirmwarePayload.hpp"
#include "platform/clock.hpp"
#include "platform/module_resources.hpp"
#include "platform/thread.hpp"
#include "platform/win_error.hpp"
#include "platform/win_error_category.hpp"

namespace YQ {

namespace DFU = Ember2::DFU;

DTQ7UpdaterUpgradeLogic::DTQ7UpdaterUpgradeLogic() = default;

DTQ7UpdaterUpgradeLogic::~DTQ7UpdaterUpgradeLogic() {
  // A thread that still runs uses the device (and its caller's result
  // integer, which it no longer touches once asked to stop): it must end
  // before the device goes. Its download is allowed to finish.
  if (thread_.joinable()) {
    // Without the request the join could last through the ten seconds of the closing sleep, and
    // the thread would then store into an integer its caller may have freed.
    requestStop();
    platform::join_thread(thread_);  // time moves on for the thread meanwhile
  }
}

// ---------------------------------------------------------------------------
// The keyboard line

bool DTQ7UpdaterUpgradeLogic::isTargetProductId(std::uint16_t productId) {
  // The ids come in pairs two apart, one pair for each size, because a keyboard changes its
  // product id with its mode. An id that is not listed is passed over by the scan, and its
  // refusals are not kept either.
  switch (productId) {
    case 0x2100:
    case 0x2102:
    case 0x2110:
    case 0x2112:
    case 0x2120:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

const char* DTQ7UpdaterUpgradeLogic::pictureForProductId(std::uint16_t productId) {
  switch (productId) {
    case 0x2110:
    case 0x2112:
      return kPicture61;
    case 0x2120:
    case 0x2122:
      return kPicture88;
    default:  // the 49-key model and anything else
      return kGenericPicture;
  }
}

// 0x0213 gives 2, 1 and 3, so "2.1.3". The parts are plain numbers and not decimal digits: 0x021A
// gives "2.1.10" and 0x1000 gives "16.0.0".
std::string DTQ7UpdaterUpgradeLogic::versionText(std::uint16_t bcdDevice) {
  return std::to_string(bcdDevice >> 8) + "." + std::to_string((bcdDevice >> 4) & 0xF) + "." +
         std::to_string(bcdDevice & 0xF);
}

namespace {

std::string numberText(std::uint64_t n) { return std::to_string(n); }

// "DFU_GETSTATUS" ...
std::string requestText(std::uint32_t code) { return DFU::requestName(code); }

// "status errWRITE (Device is unable to write memory) in state dfuERROR"
std::string answerText(const DFU::Failure& f) {
  return std::string("status ") + Ember2::dfuStatusName(f.bStatus) + " in state " + Ember2::dfuStateName(f.bState);
}

std::string whereText(const DFU::Failure& f) {
  using Phase = DFU::Failure::Phase;
  switch (f.phase) {
    case Phase::Start:
      return "before its first request";
    case Phase::Preparation:
      return "before block 0, while the keyboard was brought to dfuIDLE";
    case Phase::Block:
      return "at block " + numberText(f.block);
    case Phase::ZeroLengthBlock:
      return "at the zero-length block that ends the image (after " + numberText(f.block) + " blocks)";
    case Phase::Manifestation:
      return "after all " + numberText(f.block) + " blocks, while the keyboard installed the image";
  }
  // A phase without a case above gives an empty text; running off the end of the function would be
  // undefined behaviour.
  return "";
}

std::string whatText(const DFU::Failure& f, std::uint16_t detachTimeout) {
  using Cause = DFU::Failure::Cause;
  namespace we = platform::win_error;
  switch (f.cause) {
    case Cause::None:
      return "no reason was recorded";
    case Cause::NoImage:
      return "there was no image to send";
    case Cause::NotInDfuMode:
      return "the keyboard was not in its update mode";
    case Cause::UnsupportedTransferSize:
      return "the keyboard's transfer size is not one of 1 to 8191 bytes";
    case Cause::RequestFailed: {
      // A time-out is told apart from the other errors because the time allowed says more to the
      // reader than an error number.
      if (f.error == we::wait_timeout)
        return requestText(f.request) + " had no answer within " + numberText(f.timeoutMs) + " ms (time-out)";
      const char* name = platform::win_error_name(f.error);
      char number[16];
      // Numbers above 0xFFFF are written as eight hex digits, smaller ones in decimal: 5 stays
      // "5", 0x80070005 keeps its hex form. The longest result has ten characters and fits the
      // buffer with its end mark.
      std::snprintf(number, sizeof number, f.error > 0xFFFF ? "0x%08X" : "%u", static_cast<unsigned>(f.error));
      return requestText(f.request) + " failed: " + (name ? name : "unknown error") + " (error " + number + ")";
    }
    case Cause::ShortReply:
      return requestText(f.request) + " was answered with fewer bytes than its reply has";
    case Cause::DeviceStatus:
      return "the keyboard answered " + requestText(f.request) + " with " + answerText(f);
    case Cause::UnexpectedState:
      return "the keyboard answered " + requestText(f.request) + " with " + answerText(f) +
             ", a state the download cannot go on from";
    case Cause::StillBusy:
      return "the keyboard stayed busy (state " + std::string(Ember2::dfuStateName(f.bState)) + ") for " +
             numberText(static_cast<std::uint64_t>(f.busyTime.count())) + " ms over " + numberText(f.busyAnswers) +
             " answers to " + requestText(f.request);
    case Cause::ManifestationTooLong:
      return "the keyboard was still installing the image (state " + std::string(Ember2::dfuStateName(f.bState)) +
             ") after " + numberText(DFU::kMaxManifestationSeconds) + " s";
    case Cause::NotBack:
      return "the keyboard did not come back within its detach time-out (" + numberText(detachTimeout) + " s)";
    case Cause::Stopped:
      return "the wait for the keyboard to come back was stopped";
  }
  return "";
}

}  // namespace

// Place and reason are joined into one sentence, for example "the download failed at block 12:
// DFU_GETSTATUS had no answer within 500 ms (time-out)". The detach time-out appears only when the
// keyboard did not come back.
std::string DTQ7UpdaterUpgradeLogic::failureText(const DFU::Failure& failure, std::uint16_t detachTimeout) {
  return "the download failed " + whereText(failure) + ": " + whatText(failure, detachTimeout);
}

void DTQ7UpdaterUpgradeLogic::reportFailure(const std::string& text) {
  // The direct line is left out only when both hold: the level is 2 or lower, and the output of
  // that level is standard error. With a higher level or another output it is printed here.
  const bool logOnStandardError =
      Ember2::logLevel() <= 2 && Ember2::logOutput(Ember2::logLevel()) == Ember2::LogOutput::StandardError;
  if (!logOnStandardError) {
    // The text goes in as an argument and not as the format, since it can hold an exception's
    // message with percent signs in it.
    std::fprintf(stderr, "DTQ7Updater: %s\n", text.c_str());
    std::fflush(stderr);
  }
  YQ_EMBER_LOG_WARNING("%s: %s\n", "DTQ7Updater", text.c_str());
}

// The open test comes first, so the mode is only read from a device that is open.
bool DTQ7UpdaterUpgradeLogic::openInUpdateMode() const {
  return device_.isOpen() && device_.driverInfo().mode == DFU::Mode::DFU;
}

// ---------------------------------------------------------------------------
// Scan, update mode, device information (GUI thread)

bool DTQ7UpdaterUpgradeLogic::scanForDevice() {
  // Forgets the refusal of the scan before, which getDeviceInfo would otherwise go on showing.
  openError_ = Ember2::ErrorCodes::Success;
  const Ember2::USBDeviceFilter* record =
      Ember2::findModelInterface(kVendorId, kScanModelProductId, Ember2::DeviceClass::YQUC);
  if (record != nullptr) {
    // A copy, because the record found is const and the product id has to change for this scan.
    Ember2::USBDeviceFilter filter = *record;
    filter.productId = 0;  // any keyboard of the vendor; the callback picks ours
    Ember2::USBDeviceFactory scanner;
    scanner.setCallbacks([this](const Ember2::USBDeviceOSHandle& handle,
                                const Ember2::USBDeviceFilter& arrived) { onDeviceArrived(handle, arrived); },
                         {});
    // A keyboard that refuses to open is not reported as arrived; its
    // refusal is kept to be shown.
    scanner.setRefusedCallback([this](const Ember2::USBDeviceOSHandle& handle, const Ember2::USBDeviceFilter&,
                                      Ember2::ErrorCode error) { noteRefusal(handle, error); });
    scanner.enumerate(filter, false);
    scanner.stop();
  }
  return device_.isOpen();
}

// Runs for every interface the wide filter lets through, so the product id is tested here before
// device_ is touched. With two keyboards of the line connected, the second arrival closes the
// first and takes its place.
void DTQ7UpdaterUpgradeLogic::onDeviceArrived(const Ember2::USBDeviceOSHandle& handle,
                                              const Ember2::USBDeviceFilter& filter) {
  Ember2::USBDeviceInfo info;
  Ember2::ErrorCode refused = Ember2::ErrorCodes::Success;
  if (!handle.getInfo(filter, info, false, &refused)) {
    noteRefusal(handle, refused);
    return;
  }
  if (!isTargetProductId(info.productId)) return;
  if (device_.isOpen()) device_.close();
  // What counts is whether the device is open afterwards.
  if (!device_.open(handle)) noteRefusal(handle, Ember2::ErrorCodes::CannotOpenDevice);
}

void DTQ7UpdaterUpgradeLogic::noteRefusal(const Ember2::USBDeviceOSHandle& handle, Ember2::ErrorCode error) {
  namespace we = platform::win_error;
  // Only a keyboard that is present and refuses is worth showing. A getInfo that fails without
  // naming an error also ends here as success and is dropped.
  switch (error) {
    case we::success:
    // Gone between the enumeration and the open: not present.
    case we::file_not_found:
    case we::dev_not_exist:
    case we::driver_device_removed:
      return;
    default:
      break;
  }
  // The ids are taken from the path because a device that refuses the open may not give them
  // itself. A later refusal in the same scan replaces an earlier one.
  Ember2::USBDeviceInfo ids;
  Ember2::parseIdsFromPath(handle.path(), ids);
  if (ids.vendorId == kVendorId && isTargetProductId(ids.productId)) openError_ = error;
}

// Returns at once when the keyboard is already in DFU mode; otherwise it blocks its caller for the
// five seconds of kDetachSettle. The pause must lie between the detach and the reconnect, as the
// keyboard leaves the bus and comes back in its other mode.
bool DTQ7UpdaterUpgradeLogic::enterUpdateMode() {
  if (!device_.isOpen()) return false;
  if (device_.driverInfo().mode == DFU::Mode::DFU) return true;
  if (!device_.detach()) return false;
  platform::clock()->sleep_for(kDetachSettle);
  // A transfer size of 0 counts as a failure, since the image is sent in blocks of at most that
  // size.
  return device_.reconnect() && device_.driverInfo().transferSize != 0;
}

// More than a question: when the open device is not in DFU mode, this tries to reconnect, which
// can change what device_ refers to. It neither detaches nor sleeps first.
bool DTQ7UpdaterUpgradeLogic::isInUpdateMode() {
  if (openInUpdateMode()) return true;
  return device_.reconnect() && device_.driverInfo().transferSize != 0;
}

void DTQ7UpdaterUpgradeLogic::getDeviceInfo(UpdaterDeviceInfo& info) {
  info = UpdaterDeviceInfo{};
  info.newestVersion =
      std::to_string(kNewestMajor) + "." + std::to_string(kNewestMinor) + "." + std::to_string(kNewestPatch);
  if (device_.isOpen()) {
    const Ember2::USBDeviceInfo& id = device_.info();
    info.vendorId = id.vendorId;
    info.productId = id.productId;
    info.bcdDevice = id.bcdDevice;
    info.manufacturer = id.manufacturer;
    info.product = id.product;
    info.serialNumber = id.serialNumber;
    info.installedVersion = versionText(id.bcdDevice);
    // Comparing the raw numbers orders the releases, as the major part holds the highest bits:
    // 0x020F (2.0.15) is below 0x0213 and is offered the update, 0x0213 and 0x0300 are not.
    info.updateAvailable = id.bcdDevice < kNewestBcdDevice;
    info.imagePath = pictureForProductId(id.productId);
  } else {
    info.imagePath = kGenericPicture;
    // A refusal is reported only while no device is open, so one keyboard that opened hides the
    // refusal of another.
    if (openError_ != Ember2::ErrorCodes::Success) {
      using Failure = UpdaterDeviceInfo::OpenFailure;
      info.openFailure = openError_ == Ember2::ErrorCodes::AccessDenied ? Failure::accessDenied
                         : openError_ == platform::win_error::busy      ? Failure::busy
                                                                        : Failure::other;
      info.openError = openError_;
      info.openErrorName = Ember2::errorCodeName(openError_);
    }
  }
  info.troubleshootingUrl = kTroubleshootingUrl;
}

// ---------------------------------------------------------------------------
// The update thread

bool DTQ7UpdaterUpgradeLogic::startUpdate(std::atomic<std::int32_t>& result) {
  // An earlier update thread has stored its result as its last act (or was
  // asked to stop); let it end before the device is looked at, so that it
  // never shares the device with a new one.
  while (!waitForThread(kThreadWait)) {
  }

  if (!openInUpdateMode()) {
    result.store(UpdateNotInDfu, std::memory_order_release);
    return false;
  }
  // Stored before the thread starts; done afterwards, it could overwrite the code of a thread that
  // finished quickly.
  result.store(UpdateRunning, std::memory_order_release);
  {
    // threadEnded_ must be false before the thread exists. If it were still true from the last
    // update, waitForThread would skip its timed wait and block in the join for the whole
    // download.
    std::lock_guard lock(threadMutex_);
    threadEnded_ = false;
    stopRequested_ = false;
    hurried_ = false;
  }
  // The device keeps a stop flag of its own, set by requestStop; left set, it would end this
  // update's wait for the keyboard to come back.
  device_.setStopRequested(false);
  try {
    // The thread holds a reference to the caller's integer, which must outlive it. markEnded
    // follows every return of runUpdate, so a waiter is told of the end whichever way the update
    // went.
    thread_ = platform::start_thread([this, &result] {
      platform::set_thread_description(platform::ThreadHandle::current(), kUpdateThreadName);
      runUpdate(result);
      markEnded();
    });
  } catch (const std::system_error&) {
    // No thread came to be, so the flag returns to its resting value before the exception goes on
    // to the caller.
    std::lock_guard lock(threadMutex_);
    threadEnded_ = true;
    throw;
  }
  return true;
}

void DTQ7UpdaterUpgradeLogic::runUpdate(std::atomic<std::int32_t>& result) {
  if (!openInUpdateMode()) {
    publish(result, UpdateNotInDfu);
    return;
  }

  // Stays the result when the image is missing or empty; the keyboard is still returned to its
  // runtime firmware in that case.
  std::int32_t code = UpdateNoPayload;
  unsigned size = 0;
  const std::uint8_t* payload = loadFirmwarePayload(size);
  if (payload != nullptr && size != 0) {
    bool written = false;
    // The image is read once, front to back: the pages that have been sent
    // are let go of on the way, so that the download does not keep the
    // whole image resident.
    std::size_t released = 0;
    // With blocks of 4096 bytes the first release comes after 256 of them, at 1048576 bytes, and
    // the next one a full step later. The observer refers to a local variable, so it has to be
    // taken off the device before this block is left.
    device_.setDownloadObserver([&released](std::uint32_t sent) {
      if (sent - released < kReleaseStep) return;
      releaseFirmwarePayloadPages(sent);
      released = sent;
    });
    std::string failure;
    // An exception that left the thread's function would end the whole program.
    try {
      DFU::GetStatus status;
      written = device_.writeImage(payload, size, status);
      if (!written) failure = failureText(device_.lastFailure(), device_.driverInfo().detachTimeout);
    } catch (const std::exception& e) {
      // Resource exhaustion inside the download: a failed download.
      written = false;
      failure = std::string("the download failed: ") + e.what();
    }
    device_.setDownloadObserver({});
    // Lets go of the rest, which is less than one step after a full download, and also of what a
    // failed one had read.
    releaseFirmwarePayloadPages(size);
    if (written) {
      code = UpdateSucceeded;
    } else {
      // The failure's text was built right after the write, so the abort that follows cannot
      // change what is reported.
      reportFailure(failure);
      device_.abort();
      code = UpdateWriteFailed;
    }
  }

  // Back to the runtime firmware (nothing is sent when the device came back
  // in runtime mode during its manifestation), then let go of the device.
  device_.returnToRuntime();
  // Closed before the result is stored, because the GUI thread may use the device again as soon as
  // it sees a final code.
  device_.close();

  // After a stop request nothing is stored, and the integer keeps the value UpdateRunning.
  if (!closingSleep()) return;
  publish(result, code);
}

bool DTQ7UpdaterUpgradeLogic::closingSleep() {
  std::unique_lock lock(threadMutex_);
  // The condition is tested before the first wait, so a stop or hurry that came during the
  // download is not lost and the sleep ends at once. A hurried thread still publishes its code;
  // when both flags are set, the stop wins.
  platform::clock()->wait_for(lock, threadCv_, kClosingSleep, [this] { return stopRequested_ || hurried_; });
  return !stopRequested_;
}

// Test and store happen under the lock that requestStop takes, so once requestStop has returned no
// store can follow.
void DTQ7UpdaterUpgradeLogic::publish(std::atomic<std::int32_t>& result, std::int32_t code) {
  // Once asked to stop, the thread's owner may be tearing the result down.
  std::lock_guard lock(threadMutex_);
  if (stopRequested_) return;
  result.store(code, std::memory_order_release);
}

void DTQ7UpdaterUpgradeLogic::markEnded() {
  std::lock_guard lock(threadMutex_);
  threadEnded_ = true;
  threadCv_.notify_all();
}

void DTQ7UpdaterUpgradeLogic::requestStop() {
  std::lock_guard lock(threadMutex_);
  stopRequested_ = true;
  // Ends a wait for a re-enumerating keyboard; a transfer goes on.
  device_.setStopRequested(true);
  threadCv_.notify_all();
}

// The timed wait ends on threadEnded_, which is set after runUpdate has returned, so the join
// after it is short. Without a joinable thread the answer is true at once. A false answer leaves
// the thread as it was, to be asked about again.
bool DTQ7UpdaterUpgradeLogic::waitForThread(std::chrono::milliseconds wait) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(threadMutex_);
    if (!platform::clock()->wait_for(lock, threadCv_, wait, [this] { return threadEnded_; })) return false;
  }
  platform::join_thread(thread_);
  return true;
}

// Can block for up to 500 ms, and joins the thread when it has ended; a caller that polls needs no
// pause of its own.
bool DTQ7UpdaterUpgradeLogic::isUpdateRunning() { return !waitForThread(kThreadWait); }

// Gives the thread one wait to end by itself, then only asks it to stop and returns while it may
// still be running.
void DTQ7UpdaterUpgradeLogic::finishUpdateThread() {
  if (waitForThread(kThreadWait)) return;
  requestStop();
}

// Shortens only the closing sleep, so the download itself runs on. The flag holds until the next
// startUpdate clears it.
void DTQ7UpdaterUpgradeLogic::hurryUpdateThread() {
  std::lock_guard lock(threadMutex_);
  if (threadEnded_) return;
  hurried_ = true;
  threadCv_.notify_all();
}

bool DTQ7UpdaterUpgradeLogic::checkPayload() {
  // Held during the whole check, so a second caller waits for the first one's answer and the image
  // is read and its problem reported only once.
  std::lock_guard lock(payloadMutex_);
  if (payloadState_ != 0) return payloadState_ > 0;
  const auto resource = platform::find_module_resource(kFirmwarePayloadType, kFirmwarePayloadName);
  const FirmwareImageProblem problem =
      !resource || resource->data == nullptr
          ? FirmwareImageProblem::missing
          : checkFirmwareImage(resource->data, resource->size, kNewestBcdDevice,
                               [](std::size_t read) { releaseFirmwarePayloadPages(read); });
  payloadState_ = problem == FirmwareImageProblem::none ? 1 : -1;
  if (problem != FirmwareImageProblem::none)
    std::fprintf(stderr, "DTQ7Updater: the carried firmware image cannot be used: %s\n",
                 describeFirmwareImageProblem(problem));
  return payloadState_ > 0;
}

}  // namespace YQ
