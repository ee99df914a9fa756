#include <yq/gp/diagnostics/CrashLogs.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/fd_write.hpp"
#include "platform/known_folders.hpp"
#include "platform/utf.hpp"
#include "platform/win_time.hpp"
#include <yq/gp/files/FileSystemHelpers.hpp>
#include <yq/gp/system/DateTime.hpp>
#include <yq/gp/system/StartupGlobals.hpp>
#include <yq/logging/app_client.hpp>

namespace YQ::GP {

namespace {

constexpr std::size_t pathUnits = 4096;
// The pattern (about 230 units) with two insertions of at most 4095 each.
constexpr std::size_t messageUnits = 8192 + 512;

std::atomic<int> state{0};
int flags = 0;
char16_t caption[pathUnits];
char16_t folder[pathUnits];
char16_t fullPath[pathUnits];
char16_t miniPath[pathUnits];
char16_t message[messageUnits];
// UTF-8 texts for the crash box, made at set-up: the message naming the mini
// dump, the one naming the full dump, and the one for a crash that left no
// dump; the box shows the one that names a dump actually written.
char captionUtf8[pathUnits * 3];
char messageMiniUtf8[messageUnits * 3];
char messageFullUtf8[messageUnits * 3];
char messageNoneUtf8[messageUnits * 3];

void copyCut(char16_t* dst, std::size_t size, std::u16string_view src) {
  const std::size_t n = std::min(src.size(), size - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = u'\0';
}
void copyCut(char* dst, std::size_t size, std::string_view src) {
  const std::size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

std::u16string_view viewOf(const char16_t* s) { return std::u16string_view(s); }

void defaultCrashBox(const char* title, const char* text) {
  platform::write_all(STDERR_FILENO, title, std::strlen(title));
  platform::write_all(STDERR_FILENO, "\n\n", 2);
  platform::write_all(STDERR_FILENO, text, std::strlen(text));
  platform::write_all(STDERR_FILENO, "\n", 1);
}

std::atomic<CrashBoxWriter> crashBoxWriter{nullptr};

// The writer and calendar clock a crash uses, taken from their services when
// crash logs are prepared: the crash reads these pointers and takes no lock
// (a service's get() locks, and the crash may have stopped a thread inside
// it). The shares keep them alive until the next preparation takes the ones
// in force then; they live on the heap, never destroyed, so that a crash while
// the process ends still finds them.
struct PreparedServices {
  std::shared_ptr<CrashDumpWriter> writer;
  std::shared_ptr<platform::CalendarClock> clock;
};
PreparedServices& preparedServices() {
  static PreparedServices& prepared = *new PreparedServices;
  return prepared;
}
std::atomic<CrashDumpWriter*> crashWriter{nullptr};
std::atomic<platform::CalendarClock*> crashClock{nullptr};

// UTF-16 to UTF-8 into a fixed buffer, without allocating (lone surrogates
// become U+FFFD). False when it does not fit.
bool toUtf8(const char16_t* s, char* out, std::size_t size) {
  std::size_t o = 0;
  for (std::size_t i = 0; s[i] != u'\0'; ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    unsigned char buf[4];
    std::size_t n;
    if (cp < 0x80) {
      buf[0] = static_cast<unsigned char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (o + n >= size) return false;
    std::memcpy(out + o, buf, n);
    o += n;
  }
  out[o] = '\0';
  return true;
}

class FileCrashDumpWriter final : public CrashDumpWriter {
 public:
  bool write(const char* path, int kind, const platform::ExceptionPointers* pointers, bool (*)(int),
             std::int64_t time) override {
    if (kind != 1 && kind != 2) return false;
    // A new file only: never one that exists, never through a link.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    if (fd < 0) return false;
    // A file-size limit makes the write fail instead of ending the process.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignoring = ::sigaction(SIGXFSZ, &ignore, &previous) == 0;
    bool ok = platform::write_crash_dump(fd, static_cast<std::uint32_t>(kind), pointers, time);
    ok = ::close(fd) == 0 && ok;
    if (ignoring) ::sigaction(SIGXFSZ, &previous, nullptr);
    // A dump that is not whole does not read back: it is not left behind.
    if (!ok) ::unlink(path);
    return ok;
  }
};

void logWarning(int line, const std::string& text) {
  if (spdlog::logger* logger = yq::logging::app_client::find_logger(DETAIL::gpLogCategory)) {
    logger->log(spdlog::source_loc{"src/diagnostics/CrashLogs.cpp", line, "prepareCrashLogs"}, spdlog::level::warn,
                "{}", text);
  }
}

// Makes `base` with its missing parents (each made 0700), then each folder of
// `below` in turn from a descriptor, never through a link: each must be a
// folder of this user; the last one is made 0700 when it is not. An empty
// text when the folder stands, else why not.
std::string makePrivateFolder(const std::filesystem::path& base, const std::filesystem::path& below) {
  namespace fs = std::filesystem;
  auto failure = [](const fs::path& p, const char* what, int error) {
    return fmt::format("{}: {}{}{}", p.string(), what, error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  };
  fs::path at;
  for (const fs::path& part : base) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failure(at, "cannot make the folder", errno);
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(base, "cannot open the folder", errno);
  at = base;
  std::vector<fs::path> parts;
  for (const fs::path& part : below) {
    if (part.empty() || part == "." || part == "..") continue;
    parts.push_back(part);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= parts[i];
    if (::mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(fd);
      return failure(at, "cannot make the folder", error);
    }
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    if (next < 0) return failure(at, "not a folder of its own (a link or a file)", error);
    fd = next;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return failure(at, "cannot look at the folder", errno);
    }
    if (st.st_uid != ::geteuid()) {
      ::close(fd);
      return failure(at, "the folder belongs to another user", 0);
    }
    if (i + 1 == parts.size() && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
      const int chmodError = errno;
      ::close(fd);
      return failure(at, "cannot make the folder private", chmodError);
    }
  }
  ::close(fd);
  return {};
}

// The base of the crash-log folder when there is no Documents folder: the
// user's private state folder ($XDG_STATE_HOME, else ~/.local/state).
std::filesystem::path privateStateFolder() {
  namespace fs = std::filesystem;
  if (auto state = platform::non_empty_variable("XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
    return fs::path(*state);
  if (auto home = platform::known_folders()->find(platform::known_folder::profile); home && !home->empty())
    return *home / ".local" / "state";
  return {};
}

std::u16string composeMessage(std::u16string_view pattern, std::u16string_view path) {
  std::u16string composed;
  const std::size_t first = pattern.find(u"%s");
  const std::size_t second = pattern.find(u"%s", first + 2);
  composed.append(pattern.substr(0, first));
  composed.append(viewOf(caption));
  if (second == std::u16string_view::npos) {
    composed.append(pattern.substr(first + 2));
    return composed;
  }
  composed.append(pattern.substr(first + 2, second - first - 2));
  composed.append(path);
  composed.append(pattern.substr(second + 2));
  return composed;
}

void utf8Message(std::u16string_view text, char* out, std::size_t size) {
  static char16_t cut[messageUnits];
  copyCut(cut, messageUnits, text);
  toUtf8(cut, out, size);
}

}  // namespace

std::shared_ptr<CrashDumpWriter> makeFileCrashDumpWriter() { return std::make_shared<FileCrashDumpWriter>(); }

platform::Service<CrashDumpWriter>& crashDumpWriterService() {
  static platform::Service<CrashDumpWriter>& service =
      *new platform::Service<CrashDumpWriter>(&makeFileCrashDumpWriter);
  return service;
}

CrashBoxWriter setCrashBoxWriter(CrashBoxWriter writer) { return crashBoxWriter.exchange(writer); }

bool initializeCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags) {
  // Only a first set-up (or one after a disable) moves the state: a set-up
  // after a crash leaves it taken, so a second crash writes nothing.
  int expected = 0;
  if (state.compare_exchange_strong(expected, 1)) prepareCrashLogs(applicationName, version, dumpFlags);
  return true;
}

bool initializeCrashLogs(std::string_view applicationName, int dumpFlags) {
  return initializeCrashLogs(applicationName, {}, dumpFlags);
}

void disableCrashLogs() { state.store(0); }

std::u16string getCrashLogFolder() { return std::u16string(viewOf(folder)); }

void prepareCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags) {
  namespace fs = std::filesystem;
  // The writer and calendar clock in force now are the ones a crash uses.
  {
    PreparedServices& prepared = preparedServices();
    std::shared_ptr<CrashDumpWriter> writer = crashDumpWriterService().get();
    std::shared_ptr<platform::CalendarClock> clock = platform::calendar_clock_service().get();
    crashWriter.store(writer.get());
    crashClock.store(clock.get());
    prepared.writer = std::move(writer);
    prepared.clock = std::move(clock);
  }
  caption[0] = folder[0] = fullPath[0] = miniPath[0] = message[0] = u'\0';
  captionUtf8[0] = messageMiniUtf8[0] = messageFullUtf8[0] = messageNoneUtf8[0] = '\0';

  flags = dumpFlags;
  const std::u16string wideName = platform::utf::utf8_to_utf16(applicationName);
  copyCut(caption, pathUnits, wideName);
  copyCut(captionUtf8, sizeof captionUtf8, applicationName);

  // The dumps hold the process's memory: they go only to a folder of this
  // user's own, private to it; without one, crash logs stay off.
  fs::path documents;
  try {
    documents = yq::filesystem::product_documents_folder();
  } catch (const std::exception&) {
    documents.clear();
  }
  // The folder the user gave (Documents, or the state folder) is taken as it
  // is; from the company folder down nothing is followed through a link.
  fs::path base, below;
  if (!documents.empty()) {
    base = documents.parent_path();
    below = documents.filename();
  } else if (fs::path state = privateStateFolder(); !state.empty()) {
    base = std::move(state);
    below = yq::filesystem::company_name;
  }
  below /= fs::path(std::string(applicationName)) / "Crashlogs";
  const std::string refused =
      base.empty() ? std::string("no Documents, state or home folder") : makePrivateFolder(base, below);
  if (!refused.empty()) {
    caption[0] = u'\0';
    captionUtf8[0] = '\0';
    state.store(0);
    logWarning(__LINE__, "crash logs are off: " + refused);
    return;
  }
  const fs::path dir = base / below;
  copyCut(folder, pathUnits, platform::utf::utf8_to_utf16(dir.string()));

  const std::int64_t now = platform::calendar_now();
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
  const boost::posix_time::ptime when(
      boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                             static_cast<unsigned short>(local.tm_mon + 1), static_cast<unsigned short>(local.tm_mday)),
      boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
  const std::string dateTime = formatDateTime(when);

  std::string stem = version.empty() ? fmt::format("{0} - {1}", dateTime, applicationName)
                                     : fmt::format("{0} - {1} ({2})", dateTime, applicationName, version);
  for (char& c : stem) {
    if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = '_';
  }
  // Two processes of one program started in the same second: the process id
  // keeps their dumps apart.
  stem += fmt::format("-{}", ::getpid());
  copyCut(fullPath, pathUnits, platform::utf::utf8_to_utf16((dir / (stem + "-full.yqcrash")).string()));
  copyCut(miniPath, pathUnits, platform::utf::utf8_to_utf16((dir / (stem + "-mini.yqcrash")).string()));

  const std::u16string_view text =
      u"%s has encountered a major problem and has been terminated.\n\n"
      u"A crashlog file has been created at the following location:\n\n%s\n\n"
      u"Please provide this crashlog to the Korvane technical support.\n\n"
      u"Thank you for your cooperation!";
  const std::u16string_view noFile =
      u"%s has encountered a major problem and has been terminated.\n\n"
      u"No crashlog file could be created.\n\n"
      u"Thank you for your cooperation!";
  copyCut(message, messageUnits, composeMessage(text, viewOf(flags == CrashDumpFull ? fullPath : miniPath)));
  utf8Message(composeMessage(text, viewOf(miniPath)), messageMiniUtf8, sizeof messageMiniUtf8);
  utf8Message(composeMessage(text, viewOf(fullPath)), messageFullUtf8, sizeof messageFullUtf8);
  utf8Message(composeMessage(noFile, {}), messageNoneUtf8, sizeof messageNoneUtf8);
}

std::int32_t crashExceptionFilter(platform::ExceptionPointers* pointers) {
  if (pointers != nullptr && pointers->record != nullptr &&
      pointers->record->code == platform::status::invalid_handle) {
    return 0;
  }
  int expected = 1;
  if (!state.compare_exchange_strong(expected, 2)) return 0;
  writeCrashDumps(pointers);
  return 0;
}

bool writeCrashDumps(platform::ExceptionPointers* pointers) {
  // The small mini dump first: on a nearly full disk it is the one that fits.
  bool mini = false, full = false;
  if ((flags & CrashDumpMini) != 0) mini = writeMiniDump(miniPath, CrashDumpMini, pointers);
  if ((flags & CrashDumpFull) != 0) full = writeMiniDump(fullPath, CrashDumpFull, pointers);
  const bool success = ((flags & CrashDumpMini) == 0 || mini) && ((flags & CrashDumpFull) == 0 || full);
  // The box names a dump that was written: the one the flags choose, else
  // the other one, else none.
  const char* text = messageNoneUtf8;
  if (flags == CrashDumpFull ? full : mini)
    text = flags == CrashDumpFull ? messageFullUtf8 : messageMiniUtf8;
  else if (full || mini)
    text = full ? messageFullUtf8 : messageMiniUtf8;
  CrashBoxWriter box = crashBoxWriter.load();
  (box != nullptr ? box : &defaultCrashBox)(captionUtf8, text);
  return success;
}

bool writeMiniDump(const char16_t* path, int kind, platform::ExceptionPointers* pointers) {
  if (kind != CrashDumpMini && kind != CrashDumpFull) return false;
  static char narrow[pathUnits * 3];  // only the one crashing thread gets here
  if (path == nullptr || !toUtf8(path, narrow, sizeof narrow)) return false;
  CrashDumpWriter* const writer = crashWriter.load();
  platform::CalendarClock* const clock = crashClock.load();
  if (writer == nullptr || clock == nullptr) return false;  // never prepared
  return writer->write(narrow, kind, pointers, &crashDumpCallback, clock->now());
}

bool crashDumpCallback(int callbackType) { return callbackType >= 0 && callbackType <= 4; }

namespace DETAIL {
std::u16string crashFullDumpPath() { return std::u16string(viewOf(fullPath)); }
std::u16string crashMiniDumpPath() { return std::u16string(viewOf(miniPath)); }
std::u16string crashMessageText() { return std::u16string(viewOf(message)); }

int crashLogState() { return state.load(); }
}  // namespace DETAIL

}  // namespace YQ::GP
