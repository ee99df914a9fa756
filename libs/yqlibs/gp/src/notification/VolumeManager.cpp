/*
 * Keeps a list of the drives the provider reports and tells registered listeners when one arrives
 * or goes. Device notifications reach the helper, which turns a drive letter into a Volume for
 * VolumeManager::onVolumeChange(); that brings the list up to date and then calls the listeners,
 * latest registration first. The list and the registrations have a mutex each, and the list's is
 * released before the registrations' is taken. Changes are passed on only between initialize() and
 * shutdown().
 */
#include <yq/gp/notification/VolumeManager.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>

#include "platform/drives.hpp"
#include "platform/utf.hpp"
#include <yq/gp/system/StartupGlobals.hpp>
#include <yq/logging/app_client.hpp>

namespace YQ::GP {

using DETAIL::volumeList;
using DETAIL::volumeListeners;

namespace {

std::atomic<bool> active{false};

template <class... Args>
void logCritical(int line, const char* function, fmt::format_string<Args...> format, Args&&... args) {
  if (spdlog::logger* logger = yq::logging::app_client::find_logger(DETAIL::gpLogCategory)) {
    logger->log(spdlog::source_loc{"src/notification/VolumeManager.cpp", line, function}, spdlog::level::critical,
                format, std::forward<Args>(args)...);
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Turns a volume name into the root path the provider is asked about: "C:" becomes "C:\", and a
// name that already ends in a backslash stays as it is.
std::u16string rootOf(const std::string& name) {
  std::u16string root = platform::utf::utf8_to_utf16(name);
  if (root.empty() || root.back() != u'\\') root += u'\\';
  return root;
}

}  // namespace

// Only the names count, with ASCII letters matched in either case, so "c:" equals "C:" whatever
// the types are; onVolumeChange() relies on this to look up a volume whose type is still Unknown.
bool Volume::operator==(const Volume& other) const {
  if (name.size() != other.name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower(other.name[i])) return false;
  }
  return true;
}

// Fixed and network volumes count as available without asking the provider; for the others only
// media reported as absent gives false.
bool Volume::isAvailable() const {
  if ((type & (Fixed | Network)) != 0) return true;
  if (name.empty()) return true;  // nothing to open
  const platform::MediaState media = platform::drive_provider()->media(static_cast<char16_t>(name[0]));
  return media != platform::MediaState::absent;
}

std::uint64_t Volume::getFreeSpaceInBytes() const {
  if (type == Optical || type == Network || type == 32 || name.empty()) return 0;
  const auto space = platform::drive_provider()->disk_space(rootOf(name));
  return space ? space->free_bytes : 0;
}

std::uint64_t Volume::getFreeSpace() const { return getFreeSpaceInBytes() >> 10; }

std::uint64_t Volume::getTotalSpaceInBytes() const {
  if (name.empty()) return 0;
  const auto space = platform::drive_provider()->disk_space(rootOf(name));
  return space ? space->total_bytes : 0;
}

std::uint64_t Volume::getTotalSpace() const { return getTotalSpaceInBytes() >> 10; }

void DeviceNotificationHelper::onVolumeChange(bool removed, const char& driveLetter) {
  Volume v;
  // The braces make a two-character string, such as "E:". The notification carries no type, so
  // that is filled in from the list later.
  v.name = std::string{driveLetter, ':'};
  v.type = Unknown;
  VolumeManager::onVolumeChange(removed, v);
}

bool VolumeManager::initialize() {
  active = true;
  rescan();
  // This registers nothing unless initializeDeviceNotifications() has succeeded before, so that
  // call has to come first.
  addDeviceNotificationListener(&DETAIL::volumeNotificationHelper);
  // The system's drives change with the mount table; a replaced provider's
  // changes are broadcast by whoever replaced it.
  if (!platform::drive_provider_service().replaced()) platform::start_volume_broadcasts();
  return true;
}

void VolumeManager::shutdown() {
  if (!active) return;
  removeDeviceNotificationListener(&DETAIL::volumeNotificationHelper);
  platform::stop_volume_broadcasts();
  std::vector<Volume>().swap(volumeList.volumes);
  std::vector<DETAIL::VolumeListenerList::Registration>().swap(volumeListeners.registrations);
  active = false;
}

bool VolumeManager::rescan() {
  std::lock_guard lock(volumeList.mutex);
  return rescanInternal();
}

// Expects the caller to hold volumeList.mutex.
bool VolumeManager::rescanInternal() {
  volumeList.volumes.clear();
  const std::shared_ptr<platform::DriveProvider> held = platform::drive_provider();
  platform::DriveProvider& drives = *held;
  const std::u16string list = drives.logical_drive_strings();
  // The list holds entries that each end in a NUL, with an empty entry as its end. For "A:\", NUL,
  // "C:\", NUL the entries start at 0 and 4; a last entry without its NUL ends with the string.
  for (std::size_t at = 0; at < list.size() && list[at] != u'\0';) {
    const std::size_t end = std::min(list.find(u'\0', at), list.size());
    std::u16string entry = list.substr(at, end - at);
    at = end + 1;
    if (entry[0] >= u'a' && entry[0] <= u'z') entry[0] = static_cast<char16_t>(entry[0] - 32);
    const char16_t letter = entry[0];
    const std::u16string root{letter, u':', u'\\'};
    const std::uint32_t driveType = drives.drive_type(root);
    std::int32_t type;
    switch (driveType) {
      case platform::drive_type::removable:
        type = (letter == u'A' || letter == u'B') ? Floppy : Removable;
        break;
      case platform::drive_type::fixed:
        type = Fixed;
        break;
      case platform::drive_type::remote:
        type = Network;
        break;
      case platform::drive_type::cdrom:
        type = Optical;
        break;
      case platform::drive_type::ramdisk:
        type = Fixed;
        break;
      case platform::drive_type::no_root_dir:
        logCritical(__LINE__, "bool YQ::GP::VolumeManager::rescanInternal()",
                    "DriveType DRIVE_NO_ROOT_DIR detected!?!");
        type = Fixed;
        break;
      default:
        logCritical(__LINE__, "bool YQ::GP::VolumeManager::rescanInternal()", "unknown DriveType: {}", driveType);
        type = Unknown;
        break;
    }
    Volume v;
    v.name = platform::utf::utf16_to_utf8(root.substr(0, 2));
    v.type = type;
    // Floppy drives are listed without a look at their media; a removable or optical drive is left
    // out while it has none.
    if (type == Floppy || v.isAvailable()) volumeList.volumes.push_back(std::move(v));
  }
  return !volumeList.volumes.empty();
}

void VolumeManager::onVolumeChange(bool removed, const Volume& volume) {
  if (!active) return;
  Volume c = volume;
  {
    std::lock_guard lock(volumeList.mutex);
    // An arrival is scanned first so that the new volume is found below. A removal is not, because
    // the old entry still supplies the type before it is erased.
    if (!removed) rescanInternal();
    auto& list = volumeList.volumes;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == volume) {
        c.name = it->name;
        c.type = it->type;
        if (removed) list.erase(it);
        break;
      }
    }
  }
  std::lock_guard lock(volumeListeners.mutex);
  auto& regs = volumeListeners.registrations;
  // Last to first. Registrations are in the order of their sequence numbers,
  // so the walk goes on with the latest one older than the one just visited:
  // listeners may remove registrations (visited or not) and add new ones,
  // which this walk does not visit.
  std::uint64_t below = volumeListeners.nextSequence;
  // With sequences 0, 1 and 2 and nextSequence 3, the walk takes 2 first; if that listener removes
  // 1 and adds 3, the next one visited is 0.
  for (;;) {
    auto it = std::find_if(regs.rbegin(), regs.rend(), [&](const auto& r) { return r.sequence < below; });
    if (it == regs.rend()) break;
    // A copy, since the callback may change the vector and leave the iterator dangling.
    const DETAIL::VolumeListenerList::Registration r = *it;
    below = r.sequence;
    const bool matches = r.filter.name.empty() || r.filter.name == c.name;
    if (matches && r.listener != nullptr) r.listener->onVolumeChange(removed, c);
  }
}

std::uint32_t VolumeManager::getNumVolumes() {
  std::lock_guard lock(volumeList.mutex);
  return static_cast<std::uint32_t>(volumeList.volumes.size());
}

// The count and this call lock separately, so an index below an earlier getNumVolumes() can be out
// of range by now; out is then left untouched.
bool VolumeManager::getVolume(std::uint32_t index, Volume& out) {
  std::lock_guard lock(volumeList.mutex);
  if (index >= volumeList.volumes.size()) return false;
  out.name = volumeList.volumes[index].name;
  out.type = volumeList.volumes[index].type;
  return true;
}

void VolumeManager::addListener(VolumeListener* listener, const Volume& filter) {
  if (listener == nullptr) return;
  std::lock_guard lock(volumeListeners.mutex);
  volumeListeners.registrations.push_back({filter, listener, volumeListeners.nextSequence++});
}

void VolumeManager::addListener(VolumeListener* listener) { addListener(listener, Volume{std::string(), Any}); }

// Takes out only the oldest registration of the listener; one added twice needs two calls.
void VolumeManager::removeListener(VolumeListener* listener) {
  std::lock_guard lock(volumeListeners.mutex);
  auto& regs = volumeListeners.registrations;
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    if (it->listener == listener) {
      regs.erase(it);
      return;
    }
  }
}

int getFileSystemType(const std::filesystem::path& path) {
  const std::optional<std::u16string> name = platform::drive_provider()->file_system_name(path);
  if (!name) return FileSystemUnknown;
  // Cut at the first NUL or after 31 characters; npos is larger than 31, so the min also covers a
  // name without a NUL.
  const std::u16string cut = name->substr(0, std::min<std::size_t>(name->find(u'\0'), 31));
  const auto it = DETAIL::fileSystemNames.find(cut);
  return it == DETAIL::fileSystemNames.end() ? FileSystemUnknown : it->second;
}

}  // namespace YQ::GP
