#include <yq/gp/diagnostics/CrashLogs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fmt/format.h>

#include "platform/fd_write.hpp"
#include "platform/utf.hpp"
#include "platform/win_time.hpp"
#include <yq/gp/files/FileSystemHelpers.hpp>
#include <yq/gp/system/DateTime.hpp>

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
// UTF-8 copies for the crash box, made at set-up.
char captionUtf8[pathUnits * 3];
char messageUtf8[messageUnits * 3];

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
  bool write(const char* path, int kind, const platform::ExceptionPointers* pointers, bool (*)(int)) override {
    if (kind != 1 && kind != 2) return false;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, 0644);
    if (fd < 0) return false;
    const bool ok =
        platform::write_crash_dump(fd, static_cast<std::uint32_t>(kind), pointers, platform::calendar_now());
    return ::close(fd) == 0 && ok;
  }
};

}  // namespace

std::shared_ptr<CrashDumpWriter> makeFileCrashDumpWriter() { return std::make_shared<FileCrashDumpWriter>(); }

platform::Service<CrashDumpWriter>& crashDumpWriterService() {
  static platform::Service<CrashDumpWriter> service(&makeFileCrashDumpWriter);
  return service;
}

CrashBoxWriter setCrashBoxWriter(CrashBoxWriter writer) { return crashBoxWriter.exchange(writer); }

bool initializeCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags) {
  if (state.exchange(1) == 0) prepareCrashLogs(applicationName, version, dumpFlags);
  return true;
}

bool initializeCrashLogs(std::string_view applicationName, int dumpFlags) {
  return initializeCrashLogs(applicationName, {}, dumpFlags);
}

void disableCrashLogs() { state.store(0); }

std::u16string getCrashLogFolder() { return std::u16string(viewOf(folder)); }

void prepareCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags) {
  namespace fs = std::filesystem;
  // The writer and calendar clock in use are made now, so that the crash only
  // reads pointers.
  crashDumpWriterService().ref();
  platform::calendar_now();
  caption[0] = folder[0] = fullPath[0] = miniPath[0] = message[0] = u'\0';
  captionUtf8[0] = messageUtf8[0] = '\0';

  flags = dumpFlags;
  const std::u16string wideName = platform::utf::utf8_to_utf16(applicationName);
  copyCut(caption, pathUnits, wideName);
  copyCut(captionUtf8, sizeof captionUtf8, applicationName);

  fs::path base;
  try {
    base = yq::filesystem::product_documents_folder();
  } catch (const std::exception&) {
    base.clear();
  }
  if (base.empty()) base = yq::filesystem::temp_folder() / yq::filesystem::company_name;
  const fs::path dir = base / fs::path(std::string(applicationName)) / "Crashlogs";
  fs::create_directories(dir);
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
  copyCut(fullPath, pathUnits, platform::utf::utf8_to_utf16((dir / (stem + "-full.yqcrash")).string()));
  copyCut(miniPath, pathUnits, platform::utf::utf8_to_utf16((dir / (stem + "-mini.yqcrash")).string()));

  const std::u16string text =
      u"%s has encountered a major problem and has been terminated.\n\n"
      u"A crashlog file has been created at the following location:\n\n%s\n\n"
      u"Please provide this crashlog to the Korvane technical support.\n\n"
      u"Thank you for your cooperation!";
  const std::u16string_view path = viewOf(flags == CrashDumpFull ? fullPath : miniPath);
  std::u16string composed;
  const std::size_t first = text.find(u"%s");
  const std::size_t second = text.find(u"%s", first + 2);
  composed.append(text, 0, first);
  composed.append(viewOf(caption));
  composed.append(text, first + 2, second - first - 2);
  composed.append(path);
  composed.append(text, second + 2);
  copyCut(message, messageUnits, composed);
  toUtf8(message, messageUtf8, sizeof messageUtf8);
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
  bool success = true;
  if ((flags & CrashDumpFull) != 0) success = writeMiniDump(fullPath, CrashDumpFull, pointers);
  if ((flags & CrashDumpMini) != 0 && success) success = writeMiniDump(miniPath, CrashDumpMini, pointers);
  CrashBoxWriter box = crashBoxWriter.load();
  (box != nullptr ? box : &defaultCrashBox)(captionUtf8, messageUtf8);
  return success;
}

bool writeMiniDump(const char16_t* path, int kind, platform::ExceptionPointers* pointers) {
  if (kind != CrashDumpMini && kind != CrashDumpFull) return false;
  static char narrow[pathUnits * 3];  // only the one crashing thread gets here
  if (path == nullptr || !toUtf8(path, narrow, sizeof narrow)) return false;
  return crashDumpWriterService().ref().write(narrow, kind, pointers, &crashDumpCallback);
}

bool crashDumpCallback(int callbackType) { return callbackType >= 0 && callbackType <= 4; }

namespace DETAIL {
std::u16string crashFullDumpPath() { return std::u16string(viewOf(fullPath)); }
std::u16string crashMiniDumpPath() { return std::u16string(viewOf(miniPath)); }
std::u16string crashMessageText() { return std::u16string(viewOf(message)); }
int crashLogState() { return state.load(); }
}  // namespace DETAIL

}  // namespace YQ::GP
