/*
 * Turns event reports into syslog lines or into in-memory records. A caller gets the current log
 * from the shared service, registers a source under a name and reports through that source. On the
 * syslog path the type becomes a priority, the id and strings become one text, and a writer
 * function receives both with the name. The capturing path stores the whole report in a list
 * guarded by a mutex. Registration can return null, so check the source before using it.
 */
#include "platform/event_log.hpp"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

// syslog(3) keeps one identity per process; reports of different sources
// take turns under this mutex, each setting its identity first.
std::mutex& syslog_mutex() {
  static std::mutex m;
  return m;
}

void write_to_syslog(int priority, std::string_view ident, std::string_view message) {
  std::lock_guard g(syslog_mutex());
  // openlog keeps the pointer, so the identity must outlive the call: keep
  // the last one in a static buffer owned by this function.
  static std::string current_ident;
  // The buffer starts empty, so an empty first identity would look unchanged; the second test
  // makes openlog run for it anyway.
  if (current_ident != ident || current_ident.empty()) {
    current_ident.assign(ident);
    ::openlog(current_ident.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
}

class SyslogSource final : public EventSource {
 public:
  SyslogSource(std::string name, SyslogWriter writer) : name_(std::move(name)), writer_(std::move(writer)) {}

  const std::string& name() const override { return name_; }

  // Category and binary data are dropped here. True means only that the writer was called, not
  // that the message was delivered.
  bool report(EventType type, std::uint16_t, std::uint32_t event_id, std::span<const std::string_view> strings,
              std::span<const std::byte>) override {
    writer_(syslog_priority(type), name_, syslog_event_text(event_id, strings));
    return true;
  }

 private:
  std::string name_;
  SyslogWriter writer_;
};

class SyslogEventLog final : public EventLog {
 public:
  explicit SyslogEventLog(SyslogWriter writer) : writer_(std::move(writer)) {
    // An empty writer would throw when called, so real syslog output takes its place.
    if (!writer_) writer_ = write_to_syslog;
  }

  std::shared_ptr<EventSource> register_source(const std::string& name) override {
    // syslog identities end at a zero byte; a name with one inside would
    // report under a different name.
    if (name.find('\0') != std::string::npos) return nullptr;
    return std::make_shared<SyslogSource>(name, writer_);
  }

 private:
  SyslogWriter writer_;
};

std::shared_ptr<EventLog> make_default_event_log() { return make_syslog_event_log(); }

}  // namespace

Service<EventLog>& event_log_service() {
  static Service<EventLog>& service = *new Service<EventLog>(&make_default_event_log);
  return service;
}

std::shared_ptr<EventLog> event_log() { return event_log_service().get(); }

std::shared_ptr<EventLog> set_event_log(std::shared_ptr<EventLog> log) {
  return event_log_service().set(std::move(log));
}

std::shared_ptr<EventLog> make_syslog_event_log(SyslogWriter writer) {
  return std::make_shared<SyslogEventLog>(std::move(writer));
}

int syslog_priority(EventType type) {
  switch (type) {
    case EventType::error:
      return LOG_ERR;
    case EventType::warning:
    case EventType::audit_failure:
      return LOG_WARNING;
    case EventType::audit_success:
      return LOG_NOTICE;
    case EventType::success:
    case EventType::information:
      break;
  }
  // Also the result for a value outside the enumerators.
  return LOG_INFO;
}

// Trailing line breaks are cut from each string, inner ones stay. Id 0x1F with "disk full\r\n" and
// "C" gives "event 0x0000001F: disk full C". An empty string still adds its space.
std::string syslog_event_text(std::uint32_t event_id, std::span<const std::string_view> strings) {
  // The prefix needs 18 bytes with its terminator: 8 for "event 0x", 8 digits, the colon and the
  // zero.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "event 0x%08X:", static_cast<unsigned>(event_id));
  std::string text = prefix;
  for (std::string_view s : strings) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    text += ' ';
    text += s;
  }
  return text;
}

// Holds a shared pointer to its log, so the log outlives its sources. The log keeps only their
// names, which avoids an ownership cycle.
class CapturingEventLog::Source final : public EventSource {
 public:
  Source(std::shared_ptr<CapturingEventLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }

  bool report(EventType type, std::uint16_t category, std::uint32_t event_id, std::span<const std::string_view> strings,
              std::span<const std::byte> data) override {
    EventRecord record;
    record.source = name_;
    record.type = type;
    record.category = category;
    record.event_id = event_id;
    record.strings.assign(strings.begin(), strings.end());
    record.data.assign(data.begin(), data.end());
    log_->add(std::move(record));
    return true;
  }

 private:
  std::shared_ptr<CapturingEventLog> log_;
  std::string name_;
};

std::shared_ptr<EventSource> CapturingEventLog::register_source(const std::string& name) {
  {
    std::lock_guard g(m_);
    if (refuse_) return nullptr;
    registered_.push_back(name);
  }
  // shared_from_this needs the log itself to be owned by a shared_ptr; on a stack object it throws
  // bad_weak_ptr.
  return std::make_shared<Source>(shared_from_this(), name);
}

void CapturingEventLog::set_refuse_registration(bool refuse) {
  std::lock_guard g(m_);
  // Affects later registrations only; sources already handed out keep recording.
  refuse_ = refuse;
}

std::vector<EventRecord> CapturingEventLog::records() const {
  std::lock_guard g(m_);
  return records_;
}

std::vector<std::string> CapturingEventLog::registered_sources() const {
  std::lock_guard g(m_);
  return registered_;
}

// Leaves the refuse setting alone, and existing sources can still add records afterwards.
void CapturingEventLog::clear() {
  std::lock_guard g(m_);
  records_.clear();
  registered_.clear();
}

void CapturingEventLog::add(EventRecord record) {
  std::lock_guard g(m_);
  records_.push_back(std::move(record));
}

}  // namespace platform
