#pragma once
// The system's code pages, as GetACP and the Macintosh code page name them on
// Windows: which single-byte code page "the system ANSI code page" and "the
// system Macintosh code page" mean. Linux has no such setting; the default
// is Windows-1252 and Mac Roman (10000), and a program or a test installs
// other numbers with ScopedSystemCodePages.
#include <cstdint>
#include <memory>

#include "platform/service.hpp"

namespace platform {

inline constexpr std::uint32_t code_page_windows_1252 = 1252;
inline constexpr std::uint32_t code_page_mac_roman = 10000;
inline constexpr std::uint32_t code_page_utf7 = 65000;
inline constexpr std::uint32_t code_page_utf8 = 65001;

struct SystemCodePages {
  std::uint32_t ansi = code_page_windows_1252;
  std::uint32_t mac = code_page_mac_roman;
};

Service<SystemCodePages>& system_code_pages_service();
inline std::shared_ptr<const SystemCodePages> system_code_pages() { return system_code_pages_service().get(); }

class ScopedSystemCodePages : public ScopedService<SystemCodePages> {
 public:
  explicit ScopedSystemCodePages(SystemCodePages pages)
      : ScopedService(system_code_pages_service(), std::make_shared<SystemCodePages>(pages)) {}
};

}  // namespace platform
