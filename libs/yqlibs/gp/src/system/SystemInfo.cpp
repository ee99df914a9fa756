/*
 * Answers questions about the machine, its languages and its processor, and gathers the answers
 * into fields. The facts come from the snapshot of si::instance(), from the platform probe and,
 * for languages, from environment variables that are turned into Windows language ids.
 * initialize() prefers snapshot values and falls back to the probe or to processor detection where
 * the snapshot has none.
 */
#include "yq/gp/system/SystemInfo.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/environment.hpp"
#include "platform/system_probe.hpp"
#include "yq/gp/system/CPUID.hpp"

namespace YQ::GP {

namespace si = yq::system_info;

platform::ModuleHandle SystemInfo::moduleHandle() { return si::module_handle(); }

SystemInfo::Language SystemInfo::languageOf(std::uint32_t languageId) {
  // The low ten bits hold the primary language and the bits above them the sub-language: 0x0C0A &
  // 0x3FF is 0x0A, Spanish.
  switch (languageId & 0x3FF) {
    case 0x09:
      return English;
    case 0x0C:
      return French;
    case 0x07:
      return German;
    case 0x11:
      return Japanese;
    case 0x0A:
      return Spanish;
    case 0x10:
      return Italian;
    default:
      return OtherLanguage;
  }
}

// Keeps the leading letters in lower case and looks them up, ignoring the territory: "de_AT.UTF-8"
// becomes "de" and gives 0x0407. A language outside the table gives 0, which languageOf() turns
// into OtherLanguage.
std::uint32_t SystemInfo::windowsLanguageId(std::string_view name) {
  // "ll[_CC][.codeset][@modifier]"; the C locale speaks English.
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return 0x0409;
  std::string lang;
  for (char c : name) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Primary language ids with the default sub-language of each.
  static const std::pair<const char*, std::uint32_t> table[] = {
      {"ar", 0x0401}, {"bg", 0x0402}, {"ca", 0x0403}, {"zh", 0x0804}, {"cs", 0x0405}, {"da", 0x0406},
      {"de", 0x0407}, {"el", 0x0408}, {"en", 0x0409}, {"es", 0x0C0A}, {"fi", 0x040B}, {"fr", 0x040C},
      {"he", 0x040D}, {"hu", 0x040E}, {"is", 0x040F}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412},
      {"nl", 0x0413}, {"nb", 0x0414}, {"no", 0x0414}, {"pl", 0x0415}, {"pt", 0x0816}, {"ro", 0x0418},
      {"ru", 0x0419}, {"hr", 0x041A}, {"sk", 0x041B}, {"sv", 0x041D}, {"th", 0x041E}, {"tr", 0x041F},
      {"uk", 0x0422}, {"sl", 0x0424}, {"et", 0x0425}, {"lv", 0x0426}, {"lt", 0x0427}, {"vi", 0x042A},
  };
  for (const auto& [code, id] : table)
    if (lang == code) return id;
  return 0;
}

namespace {

// The first variable with a non-empty first entry decides, even if its language is not in the
// table and yields 0. A value such as ":de" has an empty first entry, so the search moves on to
// the next variable.
std::uint32_t firstLanguage(std::initializer_list<const char*> variables) {
  for (const char* var : variables) {
    auto value = platform::non_empty_variable(var);
    if (!value) continue;
    // LANGUAGE is a list ("de:en"); its first entry counts.
    std::string_view v(*value);
    v = v.substr(0, v.find(':'));
    if (v.empty()) continue;
    return SystemInfo::windowsLanguageId(v);
  }
  return 0x0409;  // nothing set: the C locale
}

}  // namespace

std::uint32_t SystemInfo::userInterfaceLanguageId() {
  return firstLanguage({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
}

std::uint32_t SystemInfo::localeLanguageId() { return firstLanguage({"LC_ALL", "LC_TIME", "LANG"}); }

const std::string& SystemInfo::formFactorName(std::int32_t value) {
  si::instance();
  // Values outside 1 to 3 become 0, whose name is "unknown".
  return si::form_factor_name(static_cast<si::form_factor>(value >= 1 && value <= 3 ? value : 0));
}

const std::string& SystemInfo::osName(std::int32_t value) {
  si::instance();
  return si::os_name(static_cast<si::operating_system>(value >= 1 && value <= 5 ? value : 0));
}

const std::string& SystemInfo::cpuArchitectureName(std::int32_t value) {
  si::instance();
  return si::cpu_architecture_name(static_cast<si::cpu_architecture>(value >= 1 && value <= 4 ? value : 0));
}

const yq::version& SystemInfo::osVersion() {
  static const yq::version v = si::instance().os_version;
  return v;
}

const yq::version& SystemInfo::secondaryVersion() {
  static const yq::version v = si::instance().secondary_version();
  return v;
}

std::uint64_t SystemInfo::installedMemoryKiB() {
  // Zero in the snapshot means that no size was found, so the probe is asked again. The snapshot
  // counts bytes, hence the shift to KiB.
  if (const std::uint64_t bytes = si::instance().installed_memory; bytes != 0) return bytes >> 10;
  return platform::system_probe()->installed_memory_kib().value_or(0);
}

bool SystemInfo::initialize() { return initialize(si::instance()); }

bool SystemInfo::initialize(si::snapshot& snapshot) {
  // Holding the shared pointer keeps the probe alive for as long as the reference below is used.
  const std::shared_ptr<platform::SystemProbe> held = platform::system_probe();
  platform::SystemProbe& probe = *held;
  const auto system = probe.os_version();
  // Fails before the first field is assigned, so a failed call leaves earlier values as they were.
  if (!system) return false;
  windowsKind = 2;
  const yq::version& v = snapshot.os_version;
  if (v.is_zero()) {
    osMajor = system->major;
    osMinor = system->minor;
    osBuild = system->build;
  } else {
    osMajor = static_cast<std::uint32_t>(v.major);
    osMinor = static_cast<std::uint32_t>(v.minor);
    osBuild = static_cast<std::uint32_t>(v.patch);
  }
  uiLanguage = languageOf(userInterfaceLanguageId());
  localeLanguage = languageOf(localeLanguageId());
  logicalProcessors = probe.online_processors();

  detectProcessor(cpuFeatures, cpuFlags, coresPerPackage, threadsPerCore, cpuVendor, cpuClass, cpuFamily, cpuModel,
                  cpuStepping, cpuName);

  // These checks keep both divisors above zero and both quotients at 1 or more: 2 packages, 16
  // cores and 32 logical processors give 8 cores per package and 2 threads per core.
  if (snapshot.package_count != 0 && snapshot.core_count >= snapshot.package_count &&
      snapshot.logical_processor_count >= snapshot.core_count) {
    packages = snapshot.package_count;
    cores = snapshot.core_count;
    logicalProcessors = snapshot.logical_processor_count;
    coresPerPackage = cores / packages;
    threadsPerCore = logicalProcessors / cores;
    if (!snapshot.cpu_brand.empty()) cpuName = snapshot.cpu_brand;
  } else {
    // Without usable counts the totals are worked back from the ratios: 16 logical processors, 2
    // threads per core and 8 cores per package give 8 cores in 1 package. The lower limit of 1
    // covers a quotient that truncates to 0.
    cores = logicalProcessors;
    if (threadsPerCore > 1) cores = std::max<std::uint32_t>(logicalProcessors / threadsPerCore, 1);
    packages = cores;
    if (coresPerPackage > 1) packages = std::max<std::uint32_t>(cores / coresPerPackage, 1);
  }

  if (auto name = probe.host_name()) computerName = std::move(*name);
  return true;
}

}  // namespace YQ::GP
