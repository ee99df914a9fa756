// HID report layouts and report data: the layout text up to the first NUL,
// the bytes after it as report data printed through every layout read.
#include <yq/ember2/HIDReportLayout.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
  const std::string text(reinterpret_cast<const char*>(data), textSize);
  const std::uint8_t* report = nul ? nul + 1 : data + size;
  const std::size_t reportSize = size - (report - data);

  std::vector<YQ::Ember2::ReportLayout> layouts;
  std::ostringstream trace;
  YQ::Ember2::parseReportLayout(layouts, text.c_str(), &trace);
  for (const auto& layout : layouts) {
    std::ostringstream out;
    YQ::Ember2::formatReportData(layout, out, report, reportSize);
    (void)YQ::Ember2::reportByteSize(layout);
    (void)YQ::Ember2::findReport(layouts, layout.type, layout.id);
  }
  std::istringstream lines(std::string(reinterpret_cast<const char*>(report), reportSize));
  std::vector<std::uint8_t> bytes;
  YQ::Ember2::readByteList(lines, bytes);
  return 0;
}
