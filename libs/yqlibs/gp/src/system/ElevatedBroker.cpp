/*
 * Opens, reads, writes and deletes files and creates directories, either through an elevated COM
 * broker or, when the UAC policy is off, directly in this process. A single static State holds the
 * broker, the chosen route and the one open file. Each operation first calls ensureBroker, which
 * creates the broker on demand or settles on the in-process route, and then branches on
 * useElevation. Reads and writes need a preceding openElevatedFile. The state has no lock of its
 * own, so calls must not overlap.
 */
#include "yq/gp/system/ElevatedBroker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/com.hpp"
#include "platform/drives.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/registry_store.hpp"
#include "platform/utf.hpp"
#include "platform/win_error.hpp"

namespace YQ::GP {

namespace fs = std::filesystem;

namespace {

// An openMode of 0 means that no file is open; real modes start at 0x21. Once useElevation turns
// false it stays so until resetElevatedBroker, so the policy is not read again.
struct State {
  std::shared_ptr<platform::IElevatedBroker> broker;
  bool useElevation = true;
  std::int32_t openMode = 0;
  std::unique_ptr<std::fstream> stream;
  bool comInitialized = false;  // this module's CoInitialize, to be balanced
};

State& state() {
  static State s;
  return s;
}

fs::path toPath(std::u16string_view p) { return fs::path(platform::utf::utf16_to_utf8(p)); }

bool brokerCallOk(platform::HResult hr) {
  // A broker that went away is given up; the next call starts a new one.
  if (hr == platform::hresult::rpc_e_disconnected) ReleaseElevatedBroker();
  return hr == platform::hresult::s_ok;
}

// True does not promise a broker: on the in-process route the pointer stays null, so callers must
// test useElevation before using it.
bool ensureBroker() { return state().broker != nullptr || CreateElevatedBroker(); }

}  // namespace

bool CreateElevatedBroker() {
  State& s = state();
  if (s.broker || !s.useElevation) return true;
  if (!detail::uacPolicyEnabled()) {
    s.useElevation = false;
    return true;
  }
  const platform::HResult init = platform::co_initialize_ex(platform::ComModel::apartment_threaded);
  // Both s_ok and s_false count as an initialisation that needs its own co_uninitialize; after any
  // other result there is nothing to balance.
  if (init != platform::hresult::s_ok && init != platform::hresult::s_false) return false;
  const std::u16string moniker = u"Elevation:Administrator!new:" + std::u16string(platform::file_broker_clsid);
  std::shared_ptr<platform::IElevatedBroker> broker;
  const platform::HResult hr = platform::elevated_connector_service().get()->get_object(moniker, broker);
  if (hr != platform::hresult::s_ok || !broker) {
    // Balance this call's initialisation: the next attempt makes its own.
    platform::co_uninitialize();
    return false;
  }
  // From here on ReleaseElevatedBroker has the duty of balancing the initialisation.
  s.broker = std::move(broker);
  s.comInitialized = true;
  return true;
}

// The low byte of `mode` picks the access by addition: 0 gives 0x21 (read), 1 gives 0x22 (write)
// and 2 gives 0x23 (both). With fstream, write alone creates or empties the file, while read and
// write together need an existing one.
bool openElevatedFile(std::u16string_view path, std::uint32_t mode) {
  State& s = state();
  // Cleared first, so that an early return leaves no file marked as open.
  s.openMode = 0;
  if (!ensureBroker()) return false;
  const std::int32_t openMode = 0x21 + static_cast<std::int32_t>(mode & 0xFF);
  if (s.useElevation) {
    s.openMode = openMode;
    return brokerCallOk(s.broker->open_file(path, openMode));
  }
  if ((mode & 0xFF) == 0 && !pathExists(path)) return false;
  if (isDirectoryPath(path)) return false;
  s.openMode = openMode;
  std::ios::openmode m = std::ios::binary;
  if (openMode & 0x1) m |= std::ios::in;
  if (openMode & 0x2) m |= std::ios::out;
  auto stream = std::make_unique<std::fstream>(toPath(path), m);
  // A stream that did not open is stored as well; reads and writes test is_open and refuse it.
  const bool open = stream->is_open();
  s.stream = std::move(stream);
  return open;
}

bool closeElevatedFile() {
  State& s = state();
  // Closing with nothing open counts as success, so repeated calls do no harm.
  if (s.openMode == 0) return true;
  s.openMode = 0;
  if (s.useElevation && s.broker) return brokerCallOk(s.broker->close_file());
  s.stream.reset();
  return true;
}

bool writeToElevatedBroker(const void* data, std::uint64_t count) {
  State& s = state();
  if (!ensureBroker()) return false;
  if (s.useElevation) {
    // Can only be true where size_t is narrower than 64 bits; there the count would be cut short.
    if (count > SIZE_MAX) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The connector sends large arrays in pieces; the counts stay 64-bit.
    std::vector<std::uint8_t> bytes(p, p + count);
    return brokerCallOk(s.broker->write(bytes));
  }
  if (!s.stream || !s.stream->is_open()) return false;
  // The write's own failure is reported.
  std::uint64_t done = 0;
  const auto* p = static_cast<const char*>(data);
  // Pieces of at most 1 GiB keep each length within streamsize: 2.5 GiB goes out as 1, 1 and 0.5.
  // `done` advances even after a failed write, because the stream's state ends the loop and
  // decides the result.
  while (done < count && *s.stream) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(count - done, 1u << 30));
    s.stream->write(p + done, n);
    done += static_cast<std::uint64_t>(n);
  }
  // Flushing pushes buffered data out now, so a failure shows in this call's result and not in a
  // later one.
  s.stream->flush();
  return static_cast<bool>(*s.stream);
}

// `count` holds the buffer size on entry and the bytes delivered on success; on failure it keeps
// its old value. Fewer bytes than asked for is still success: with 100 requested and 40 left in
// the file, it returns true and sets 40.
bool readFromElevatedBroker(void* buffer, std::uint64_t* count) {
  State& s = state();
  if (count == nullptr || !ensureBroker()) return false;
  if (s.useElevation) {
    if (*count > SIZE_MAX) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*count));
    std::uint64_t got = 0;
    if (!brokerCallOk(s.broker->read(bytes, got))) return false;
    // Taking the smallest of the three keeps the copy inside both buffers, whatever count the
    // broker reports.
    const std::uint64_t n = std::min<std::uint64_t>({got, *count, bytes.size()});
    std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(n));
    *count = n;
    return true;
  }
  if (!s.stream || !s.stream->is_open()) return false;
  std::uint64_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < *count) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(*count - got, 1u << 30));
    s.stream->read(p + got, want);
    const auto n = s.stream->gcount();
    got += static_cast<std::uint64_t>(n);
    // A short piece means that the stream can give no more, so asking again would be pointless.
    if (n < want) break;
  }
  // End of file is no failure: the next read starts afresh.
  if (s.stream->eof()) s.stream->clear();
  *count = got;
  return true;
}

bool createElevatedDirectory(std::u16string_view path) {
  State& s = state();
  if (!ensureBroker()) return false;
  if (s.useElevation) return brokerCallOk(s.broker->create_directory(path));
  return createDirectoryLocal(path);
}

bool removeElevatedFolder(std::u16string_view path) {
  State& s = state();
  if (!ensureBroker()) return false;
  if (s.useElevation) return brokerCallOk(s.broker->delete_folder(path));
  // remove_all treats a missing path as success, so this test is what makes deleting an absent
  // folder fail.
  if (!pathExists(path)) return false;
  return deleteFolderLocal(path);
}

bool removeElevatedFile(std::u16string_view path) {
  State& s = state();
  if (!ensureBroker()) return false;
  if (s.useElevation) return brokerCallOk(s.broker->delete_file(path));
  if (isMissingOrDirectory(path)) return false;
  return deleteFileLocal(path);
}

// Closes the file while the broker is still there, then lets the broker go. useElevation is kept,
// so the in-process choice outlasts this call.
void deinitElevatedBroker() {
  State& s = state();
  if (s.openMode != 0) {
    if (s.useElevation && s.broker) brokerCallOk(s.broker->close_file());
    s.stream.reset();
    s.openMode = 0;
  }
  ReleaseElevatedBroker();
}

void ReleaseElevatedBroker() {
  State& s = state();
  if (!s.broker) return;
  // The broker must be released before COM is uninitialised below, since its proxy belongs to that
  // apartment. COM counts initialisations per thread, so this belongs on the thread that created
  // the broker.
  s.broker.reset();
  if (s.comInitialized) {
    s.comInitialized = false;
    platform::co_uninitialize();
  }
}

// Gives false until a first operation has looked at the policy, even if UAC turns out to be off.
bool elevatedBrokerInProcess() { return !state().useElevation; }

namespace detail {

// A missing key or value means that UAC is off. Any other failure, or a value that is not a DWORD,
// counts as on, so doubt leads to the elevated route.
bool uacPolicyEnabled() {
  auto store = platform::registry_store();
  platform::RegistryStore::Key key;
  const auto err =
      store->open_key(platform::RegRoot::local_machine,
                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", platform::RegAccess::read, key);
  if (err == platform::win_error::file_not_found) return false;
  if (err != platform::win_error::success) return true;
  platform::RegValue value;
  const auto read = store->query_value(key, "EnableLUA", value);
  if (read == platform::win_error::file_not_found) return false;
  if (read != platform::win_error::success) return true;
  const auto dword = value.as_dword();
  if (!dword) return true;
  return *dword != 0;
}

}  // namespace detail

namespace detail {
// Also restores useElevation, so the next operation reads the policy afresh.
void resetElevatedBroker() {
  deinitElevatedBroker();
  State& s = state();
  s.stream.reset();
  s.openMode = 0;
  s.useElevation = true;
}
}  // namespace detail

// ---- in-process helpers ----

bool checkVolumeOfPath(std::u16string_view path) {
  // Three characters is the length of a drive root such as C:\, so a bare root is never accepted
  // as a target.
  if (path.size() <= 3) return false;
  const fs::path p = toPath(path);
  if (!p.is_absolute()) return false;
  switch (platform::drive_provider()->drive_type_of_path(p)) {
    case platform::drive_type::cdrom:
    case platform::drive_type::remote:
    case platform::drive_type::no_root_dir:
    case platform::drive_type::unknown:
      return false;
    default:
      return true;
  }
}

bool pathExists(std::u16string_view path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still exists here and can be
  // deleted.
  return ::lstat(toPath(path).c_str(), &st) == 0;
}

bool isDirectoryPath(std::u16string_view path) {
  struct stat st {};
  // stat follows links, so a link to a directory counts as a directory and deleteFileLocal refuses
  // it.
  return ::stat(toPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isMissingOrDirectory(std::u16string_view path) { return !pathExists(path) || isDirectoryPath(path); }

bool createDirectoryLocal(std::u16string_view path) {
  if (!checkVolumeOfPath(path)) return false;
  std::error_code ec;
  // An existing directory gives false here without an error code, so it is reported as failure.
  return fs::create_directory(toPath(path), ec) && !ec;
}

bool deleteFolderLocal(std::u16string_view path) {
  if (!checkVolumeOfPath(path)) return false;
  std::error_code ec;
  fs::remove_all(toPath(path), ec);
  return !ec;
}

bool deleteFileLocal(std::u16string_view path) {
  if (!checkVolumeOfPath(path)) return false;
  if (isMissingOrDirectory(path)) return false;
  const fs::path p = toPath(path);
  std::error_code ec;
  // A read-only file loses its read-only attribute first.
  const auto perms = fs::symlink_status(p, ec).permissions();
  // symlink_status looks at the link itself, which is no regular file, so the permissions of a
  // link's target are not touched.
  if (!ec && fs::is_regular_file(fs::symlink_status(p, ec)) && (perms & fs::perms::owner_write) == fs::perms::none)
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
  // This call sets `ec` anew, so a failed permission change does not decide the result.
  return fs::remove(p, ec) && !ec;
}

}  // namespace YQ::GP
