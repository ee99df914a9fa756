/*
 * Answers HID requests from memory, from a configuration, a parsed report layout and stored
 * reports. io_control takes m_, dispatches on the request code and replies at once, or defers the
 * request as a PendingIo. A read that finds no queued input report waits in reads_ until
 * push_input_report completes it; a write waits in writes_ while hold_output_reports is on.
 * answer_report and read_report rely on io_control already holding m_.
 */
#include "platform/sim/hid_device.hpp"

#include <stdexcept>

namespace platform {

namespace {

// Turns an unreadable descriptor into an exception, so construction fails and the methods can use
// layout_ without checking it.
HidReportLayout read_layout(const std::vector<std::uint8_t>& descriptor) {
  auto layout = parse_hid_report_descriptor(descriptor);
  if (!layout) throw std::invalid_argument("HID report descriptor cannot be read");
  return *layout;
}

// Sends the text as UTF-16 with the low byte first, so the letter A becomes 41 00. An empty text
// fails the request instead of giving an empty reply.
void reply_string(IoRequest& r, const std::u16string& text) {
  if (text.empty()) return r.fail(win_error::invalid_parameter);
  std::vector<std::uint8_t> b;
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // The terminating zero is added only if it fits: three characters take 6 bytes, so a buffer of 8
  // gets 8 bytes and a buffer of 7 gets 6.
  if (b.size() + 2 <= r.output().size()) b.insert(b.end(), {0, 0});
  r.reply(b);
}

}  // namespace

// The layout is read from config_, not from the parameter, which has been moved from by then. This
// needs config_ to be declared before layout_ in the class.
SimulatedHidDevice::SimulatedHidDevice(HidDeviceConfig config)
    : config_(std::move(config)), layout_(read_layout(config_.report_descriptor)) {}

// The length counts the id byte. A report shorter than declared passes, because the missing bytes
// are filled with zeros when it is sent.
void SimulatedHidDevice::check_report(HidReportKind kind, std::span<const std::uint8_t> report) const {
  if (report.empty()) throw std::invalid_argument("a HID report holds at least its id");
  const auto length = layout_.report_length(kind, report[0]);
  if (!length) throw std::invalid_argument("the report descriptor declares no such report id");
  if (report.size() > *length) throw std::invalid_argument("report longer than the report descriptor declares");
}

void SimulatedHidDevice::push_input_report(std::vector<std::uint8_t> report) {
  check_report(HidReportKind::input, report);
  // Padded to the length read_report demands of the caller's buffer, so a stored report fits each
  // read it is handed to.
  report.resize(layout_.byte_length(HidReportKind::input), 0);
  std::lock_guard g(m_);
  // The oldest read gets the report. m_ stays held until the report is queued; otherwise a read
  // could be deferred in between, and both would wait.
  while (!reads_.empty()) {
    PendingIo read = std::move(reads_.front());
    reads_.pop_front();
    if (read.complete(report)) return;  // a cancelled read passes the report on
  }
  input_queue_.push_back(std::move(report));
}

std::size_t SimulatedHidDevice::queued_input_reports() const {
  std::lock_guard g(m_);
  return input_queue_.size();
}

std::size_t SimulatedHidDevice::pending_reads() const {
  std::lock_guard g(m_);
  std::size_t n = 0;
  // Cancelled reads stay in the list until the next read is deferred, so they are left out of the
  // count here.
  for (const auto& r : reads_) n += r.ended() ? 0 : 1;
  return n;
}

void SimulatedHidDevice::set_input_report(std::vector<std::uint8_t> report) {
  check_report(HidReportKind::input, report);
  std::lock_guard g(m_);
  // The id is read before the assignment moves the report's contents away.
  input_reports_[report[0]] = std::move(report);
}

void SimulatedHidDevice::set_feature_report(std::vector<std::uint8_t> report) {
  check_report(HidReportKind::feature, report);
  std::lock_guard g(m_);
  // Sets what get_feature answers without adding to features_set(), which lists what set_feature
  // requests brought.
  features_[report[0]] = std::move(report);
}

void SimulatedHidDevice::hold_output_reports(bool hold) {
  // Held writes are taken out under the lock and completed after it is released, oldest first.
  // Switching the hold on again leaves those already waiting as they are.
  std::vector<PendingIo> release;
  {
    std::lock_guard g(m_);
    hold_writes_ = hold;
    if (!hold) release.swap(writes_);
  }
  for (auto& w : release) w.complete();
}

std::size_t SimulatedHidDevice::pending_writes() const {
  std::lock_guard g(m_);
  std::size_t n = 0;
  for (const auto& w : writes_) n += w.ended() ? 0 : 1;
  return n;
}

std::vector<std::vector<std::uint8_t>> SimulatedHidDevice::output_reports() const {
  std::lock_guard g(m_);
  return outputs_;
}

std::vector<std::vector<std::uint8_t>> SimulatedHidDevice::features_set() const {
  std::lock_guard g(m_);
  return features_set_;
}

std::vector<std::uint32_t> SimulatedHidDevice::requests() const {
  std::lock_guard g(m_);
  return requests_;
}

// Expects the report id as the one input byte and replies with the full declared length. A report
// of 6 bytes stored as 01 07 goes out as 01 07 00 00 00 00, and one that was not stored as its id
// and zeros.
void SimulatedHidDevice::answer_report(IoRequest& request, HidReportKind kind,
                                       const std::map<std::uint8_t, std::vector<std::uint8_t>>& store) {
  if (request.input().size() != 1) return request.fail(win_error::invalid_parameter);
  const std::uint8_t id = request.input()[0];
  const auto length = layout_.report_length(kind, id);
  if (!length) return request.fail(win_error::invalid_parameter);
  if (request.output().size() < *length) return request.fail(win_error::invalid_user_buffer);
  std::vector<std::uint8_t> report(*length, 0);
  report[0] = id;
  const auto it = store.find(id);
  // The copy stays inside the reply: stored reports passed check_report or were cut to the
  // declared length by set_feature.
  if (it != store.end()) std::copy(it->second.begin(), it->second.end(), report.begin());
  request.reply(report);
}

// Reads wait only while input_queue_ is empty, and push_input_report queues only after reads_ is
// drained, so the two lists are not filled at the same time.
void SimulatedHidDevice::read_report(IoRequest& request) {
  const std::uint32_t length = layout_.byte_length(HidReportKind::input);
  if (length == 0) return request.fail(win_error::invalid_function);
  if (request.output().size() < length) return request.fail(win_error::invalid_user_buffer);
  if (!input_queue_.empty()) {
    request.reply(input_queue_.front());
    input_queue_.pop_front();
    return;
  }
  // Drops cancelled reads, so a caller that keeps reading and cancelling does not make the list
  // grow.
  std::erase_if(reads_, [](const PendingIo& p) { return p.ended(); });
  reads_.push_back(request.defer());
}

void SimulatedHidDevice::io_control(IoRequest& request) {
  std::lock_guard g(m_);
  // Logged before any check, so requests() also lists requests that fail.
  requests_.push_back(request.code());
  const auto input = request.input();
  switch (request.code()) {
    case hid_ioctl::get_collection_information: {
      HidCollectionInformation info;
      info.descriptor_size = static_cast<std::uint32_t>(config_.report_descriptor.size());
      info.vendor_id = config_.vendor_id;
      info.product_id = config_.product_id;
      info.version_number = config_.version_number;
      return request.reply(info.encode());
    }
    case hid_ioctl::get_manufacturer_string:
      return reply_string(request, config_.manufacturer);
    case hid_ioctl::get_product_string:
      return reply_string(request, config_.product);
    case hid_ioctl::get_serial_number_string:
      return reply_string(request, config_.serial_number);
    case hid_ioctl::get_collection_descriptor:
      if (request.output().size() < config_.report_descriptor.size())
        return request.fail(win_error::insufficient_buffer);
      return request.reply(config_.report_descriptor);
    case hid_ioctl::get_input_report:
      return answer_report(request, HidReportKind::input, input_reports_);
    case hid_ioctl::get_feature:
      return answer_report(request, HidReportKind::feature, features_);
    case hid_ioctl::set_feature: {
      if (input.empty()) return request.fail(win_error::invalid_parameter);
      const auto length = layout_.report_length(HidReportKind::feature, input[0]);
      if (!length) return request.fail(win_error::invalid_parameter);
      // Extra bytes are accepted: features_set_ keeps the input as it was sent, while features_
      // keeps the declared length that get_feature returns.
      if (input.size() < *length) return request.fail(win_error::invalid_user_buffer);
      features_set_.emplace_back(input.begin(), input.end());
      features_[input[0]].assign(input.begin(), input.begin() + *length);
      return request.complete();
    }
    case hid_ioctl::write_report: {
      const std::uint32_t length = layout_.byte_length(HidReportKind::output);
      if (length == 0) return request.fail(win_error::invalid_function);
      // Must come before the id check: it guarantees that input[0] exists.
      if (input.size() < length) return request.fail(win_error::invalid_user_buffer);
      if (!layout_.report_length(HidReportKind::output, input[0])) return request.fail(win_error::invalid_parameter);
      // Recorded on arrival, so a held write shows in output_reports() while it is still pending.
      outputs_.emplace_back(input.begin(), input.end());
      if (hold_writes_) {
        std::erase_if(writes_, [](const PendingIo& p) { return p.ended(); });
        writes_.push_back(request.defer());
        return;
      }
      return request.complete();
    }
    case hid_ioctl::read_report:
      return read_report(request);
    default:
      return request.fail(win_error::invalid_function);
  }
}

}  // namespace platform
