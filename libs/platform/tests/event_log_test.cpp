/*
 * Sends events through two kinds of log and checks what arrives: one keeps whole records in
 * memory, the other turns each event into a syslog line handed to a callback. A source has to be
 * registered first, and reports then go through it. The last test swaps the process-wide log for a
 * scope and expects the earlier one back.
 */
#include "platform/event_log.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <tuple>

namespace platform {
namespace {

TEST(EventLog, CapturingLogKeepsEverything) {
  auto log = std::make_shared<CapturingEventLog>();
  auto source = log->register_source("Ember");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name(), "Ember");
  const std::string_view strings[] = {"one", "two"};
  const std::byte data[] = {std::byte{1}, std::byte{2}};
  EXPECT_TRUE(source->report(EventType::warning, 3, 0xC0000102, strings, data));
  const auto records = log->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Ember");
  EXPECT_EQ(records[0].type, EventType::warning);
  EXPECT_EQ(records[0].category, 3);
  EXPECT_EQ(records[0].event_id, 0xC0000102u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(records[0].data.size(), 2u);

  log->set_refuse_registration(true);
  EXPECT_EQ(log->register_source("Other"), nullptr);
  // The refused name must leave no trace in the list, which still holds the earlier registration.
  EXPECT_EQ(log->registered_sources(), std::vector<std::string>{"Ember"});
}

TEST(EventLog, SyslogLinesCarryPriorityIdentityAndText) {
  std::vector<std::tuple<int, std::string, std::string>> lines;
  // Stands in for the real syslog call. The views are copied into strings because the lines are
  // examined after the callback has returned.
  auto log = make_syslog_event_log([&](int priority, std::string_view ident, std::string_view message) {
    lines.emplace_back(priority, std::string(ident), std::string(message));
  });
  auto source = log->register_source("DTQ7");
  ASSERT_NE(source, nullptr);
  const std::string_view strings[] = {"USBDevice: open failed\n"};
  EXPECT_TRUE(source->report(EventType::error, 0, 0xC0000103, strings));
  EXPECT_TRUE(source->report(EventType::warning, 0, 7, strings));
  ASSERT_EQ(lines.size(), 2u);
  // The event id is written as eight hex digits in front of the text, so 7 becomes 0x00000007
  // below, and the newline at the end of the reported string is dropped.
  EXPECT_EQ(lines[0],
            std::make_tuple(LOG_ERR, std::string("DTQ7"), std::string("event 0xC0000103: USBDevice: open failed")));
  EXPECT_EQ(std::get<0>(lines[1]), LOG_WARNING);
  EXPECT_EQ(std::get<2>(lines[1]), "event 0x00000007: USBDevice: open failed");

  // A name with a zero byte inside cannot be a syslog identity.
  EXPECT_EQ(log->register_source(std::string("a\0b", 3)), nullptr);
}

// Syslog has no audit levels, so a failed audit shares the warning level, while a successful one
// ranks as a notice, above plain information.
TEST(EventLog, PriorityOfEveryType) {
  EXPECT_EQ(syslog_priority(EventType::error), LOG_ERR);
  EXPECT_EQ(syslog_priority(EventType::warning), LOG_WARNING);
  EXPECT_EQ(syslog_priority(EventType::audit_failure), LOG_WARNING);
  EXPECT_EQ(syslog_priority(EventType::audit_success), LOG_NOTICE);
  EXPECT_EQ(syslog_priority(EventType::information), LOG_INFO);
  EXPECT_EQ(syslog_priority(EventType::success), LOG_INFO);
}

TEST(EventLog, ScopedLogReplacesAndRestores) {
  const auto before = event_log();
  auto capture = std::make_shared<CapturingEventLog>();
  {
    ScopedEventLog scope(capture);
    EXPECT_EQ(event_log(), capture);
  }
  EXPECT_EQ(event_log(), before);
}

}  // namespace
}  // namespace platform
