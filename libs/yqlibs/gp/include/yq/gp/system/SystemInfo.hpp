#pragma once
// Process-wide facts the library keeps about the system it runs on, filled
// once by initialize() from the system-information snapshot
// (yq::system_info), the processor identification and the environment.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/module_resources.hpp"
#include "yq/gp/system/system_info.hpp"
#include "yq/version.hpp"

namespace YQ::GP {

class SystemInfo {
 public:
  SystemInfo() = delete;

  enum Language : std::int32_t {
    English = 0,
    French = 1,
    German = 2,
    Japanese = 3,
    Spanish = 4,
    OtherLanguage = 5,
    Italian = 6,
  };

  // 1 Windows NT before version 6, 2 version 6 or later, 3 under WOW64.
  // Here always 2 after initialize().
  static inline std::int32_t windowsKind = 0;
  // The kernel's version (6.1.0 for "6.1.0-18-amd64"): no Windows version.
  static inline std::uint32_t osMajor = 0;
  static inline std::uint32_t osMinor = 0;
  static inline std::uint32_t osBuild = 0;
  static inline Language uiLanguage = OtherLanguage;
  static inline Language localeLanguage = OtherLanguage;
  static inline std::uint32_t logicalProcessors = 1;
  static inline std::uint32_t cores = 1;
  static inline std::uint32_t packages = 1;
  static inline std::uint32_t coresPerPackage = 1;
  static inline std::uint32_t threadsPerCore = 1;
  // The processor identification's outputs (see CPUID.hpp).
  static inline std::uint32_t cpuFeatures = 0;
  static inline std::uint32_t cpuFlags = 0;
  static inline std::uint32_t cpuVendor = 0;
  static inline std::uint32_t cpuClass = 0;
  static inline std::uint32_t cpuFamily = 0;
  static inline std::uint32_t cpuModel = 0;
  static inline std::uint32_t cpuStepping = 0;
  static inline std::string cpuName;
  static inline std::string computerName;

  // Fills the values above. False only when the system's version cannot be
  // read; nothing has changed then. Runs before other threads read them.
  static bool initialize();
  // The same from a given snapshot instead of the process-wide one.
  static bool initialize(yq::system_info::snapshot& snapshot);

  static const std::string& formFactorName(std::int32_t value);
  static const std::string& osName(std::int32_t value);
  static const std::string& cpuArchitectureName(std::int32_t value);
  static const yq::version& osVersion();
  static const yq::version& secondaryVersion();
  static std::uint64_t installedMemoryKiB();

  // The handle of the module that contains this library (the executable):
  // the module whose resources the resource storages read. Taken once and
  // kept for the process; the same value as yq::system_info::module_handle().
  static platform::ModuleHandle moduleHandle();

  // A Windows language or locale identifier through the language table (its
  // low 10 bits, the primary language).
  static Language languageOf(std::uint32_t languageId);
  // The Windows language identifier of a POSIX locale name ("de_DE.UTF-8",
  // "pt_BR", "C"); 0 when the language is not known.
  static std::uint32_t windowsLanguageId(std::string_view localeName);
  // The languages of the user interface (LANGUAGE, LC_ALL, LC_MESSAGES,
  // LANG) and of the locale (LC_ALL, LC_TIME, LANG), from the environment.
  static std::uint32_t userInterfaceLanguageId();
  static std::uint32_t localeLanguageId();
};

// The older name of the kernel's major version; elevation checks must not
// read it as a Windows version.
inline std::uint32_t& windowsMajorVersion = SystemInfo::osMajor;

// The module that contains this library.
inline platform::ModuleHandle moduleHandle() { return SystemInfo::moduleHandle(); }

}  // namespace YQ::GP
