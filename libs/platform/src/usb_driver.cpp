/*
 * Carries control requests from a handle to a BusDevice and back, whether they are answered at
 * once or later. IoRequest is the device's view of a call; when the device defers it, a
 * DeferTarget makes a PendingState holding the output buffer and the IoSink to notify. Finishing,
 * cancelling, closing and unplugging meet in the end_pending functions, where the first to find
 * the sink set ends the request and later ones get false. Delay and short-reply faults put a
 * second such record between device and caller. The device_io_control functions add a time limit
 * and a cancel event.
 */
#include <algorithm>
#include <cstring>

#include "usb_internal.hpp"

namespace platform {

namespace detail {

// Ends a request once, copying the reply into its buffer. With abandon set it also runs the cancel
// handler, which tells the device side that nobody waits any more.
bool end_pending(const std::shared_ptr<PendingState>& p, WinError status, std::span<const std::uint8_t> reply,
                 bool abandon) {
  if (!p) return false;
  std::function<void()> handler;
  // Declared outside the locked block so that the last reference to the sink's owner, if this is
  // it, is dropped after p->m is released.
  std::shared_ptr<void> keep;
  {
    std::lock_guard g(p->m);
    if (!p->sink) return false;
    std::uint32_t n = 0;
    // An oversized reply is not cut short: 10 bytes for an 8-byte buffer end as
    // insufficient_buffer with a count of 0 and nothing copied.
    if (reply.size() > p->out_size) {
      status = win_error::insufficient_buffer;
    } else if (!reply.empty()) {
      std::memcpy(p->out, reply.data(), reply.size());
      n = static_cast<std::uint32_t>(reply.size());
    }
    IoSink* sink = p->sink;
    // A null sink marks the record as ended, and clearing out ensures that the buffer is not
    // written through this record again.
    p->sink = nullptr;
    p->out = nullptr;
    p->ended.store(true, std::memory_order_release);
    if (abandon) {
      p->abandoned = true;
      handler = std::move(p->cancel_handler);
    }
    p->cancel_handler = nullptr;
    keep = std::move(p->keep_alive);
    // Called with p->m held, so another thread trying to end the same request blocks until the
    // sink has been told. A caller can therefore cancel and then release its buffer and record.
    sink->io_done(status, n);
  }
  // Run after unlocking because the handler may take other locks or end further requests, as
  // BufferedCall::abandon does.
  if (handler) handler();
  return true;
}

// Like end_pending, but the reply is written straight into the caller's buffer. It does not run
// the cancel handler, as this is the device's own ending.
bool end_pending_with(const std::shared_ptr<PendingState>& p, WinError status,
                      const std::function<std::uint32_t(std::span<std::uint8_t>)>& fill) {
  if (!p) return false;
  std::shared_ptr<void> keep;
  {
    std::lock_guard g(p->m);
    if (!p->sink) return false;
    std::uint32_t n = 0;
    // fill runs under the lock, so a cancel cannot hand the buffer back halfway through. Its
    // result is capped: 80 returned for a 64-byte buffer is reported as 64.
    if (fill) n = std::min(fill(std::span<std::uint8_t>(p->out, p->out_size)), p->out_size);
    IoSink* sink = p->sink;
    p->sink = nullptr;
    p->out = nullptr;
    p->ended.store(true, std::memory_order_release);
    p->cancel_handler = nullptr;
    keep = std::move(p->keep_alive);
    sink->io_done(status, n);
  }
  return true;
}

namespace {

// A deferred request of an overlapped caller ends in its Overlapped.
class OverlappedTarget final : public DeferTarget {
 public:
  OverlappedTarget(HandleState& h, Overlapped& o, std::shared_ptr<PendingState>& slot) : h_(h), o_(o), slot_(slot) {}
  std::shared_ptr<PendingState> make_pending(const IoRequest& r) override;

 private:
  HandleState& h_;
  Overlapped& o_;
  std::shared_ptr<PendingState>& slot_;
};

// A deferred request of a synchronous caller ends in a record on the
// caller's stack, made only when the device defers.
struct SyncWait final : IoSink {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  WinError status = win_error::success;
  std::uint32_t bytes = 0;
  void io_done(WinError s, std::uint32_t b) override {
    std::lock_guard g(m);
    status = s;
    bytes = b;
    done = true;
    // Notifies while still holding m. The waiter owns this object on its stack and could otherwise
    // wake, return and destroy cv before the call.
    cv.notify_all();
  }
  WinError wait(std::uint32_t* bytes_returned) {
    std::unique_lock lock(m);
    clock_wait(lock, cv, infinite_wait, [this] { return done; });
    if (bytes_returned) *bytes_returned = bytes;
    return status;
  }
};

class SyncTarget final : public DeferTarget {
 public:
  explicit SyncTarget(HandleState& h) : h_(h) {}
  std::shared_ptr<PendingState> make_pending(const IoRequest& r) override {
    // Creating the wait object also serves as the mark that deferred() tests. Its address goes
    // into the record, so the target must stay in place until wait() returns.
    wait_.emplace();
    auto p = std::make_shared<PendingState>();
    auto out = output_of(r);
    p->sink = &*wait_;
    p->out = out.data();
    p->out_size = static_cast<std::uint32_t>(out.size());
    p->code = r.code();
    p->issuer = std::this_thread::get_id();
    p->handle = &h_;
    // Listing the record lets close() or an unplug on another thread wake the blocked caller.
    h_.add_pending(p);
    return p;
  }
  bool deferred() const { return wait_.has_value(); }
  WinError wait(std::uint32_t* bytes_returned) { return wait_->wait(bytes_returned); }

 private:
  HandleState& h_;
  std::optional<SyncWait> wait_;
};

// The device's answer to a request under a delay or short-reply fault is
// taken into buffers of the bus and handed on to the caller's request
// (`outer`) afterwards, so the caller's buffer is written only through the
// caller's own pending record.
struct BufferedCall final : IoSink, std::enable_shared_from_this<BufferedCall> {
  IoFault fault;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  PendingIo outer;
  std::mutex m;
  std::weak_ptr<PendingState> inner;
  std::optional<Clock::TimerId> timer;
  bool abandoned = false;

  void io_done(WinError status, std::uint32_t bytes) override { inner_done(status, bytes); }

  void inner_done(WinError status, std::uint32_t bytes) {
    // Limits the reply but keeps the device's status: if the device writes 64 bytes and the fault
    // allows 8, the caller gets the first 8.
    if (fault.kind == IoFault::Kind::short_reply) bytes = std::min(bytes, fault.bytes);
    if (fault.kind == IoFault::Kind::delay) {
      // abandon() takes the same lock, so either it finds the timer and cancels it, or this code
      // sees abandoned and starts none.
      std::lock_guard g(m);
      if (abandoned) return;
      auto self = shared_from_this();
      // The delay counts from the device's answer, not from the request: an answer after 20 ms
      // with a 50 ms delay reaches the caller after 70 ms. The captured self keeps the buffers
      // alive until then.
      timer = clock()->call_after(fault.delay, [self, status, bytes] {
        self->outer.finish(status, std::span<const std::uint8_t>(self->output.data(), bytes));
      });
      return;
    }
    outer.finish(status, std::span<const std::uint8_t>(output.data(), bytes));
  }

  // Runs as the cancel handler of the outer request, which has already ended by then. It passes
  // the cancel on to the device's request.
  void abandon() {
    std::shared_ptr<PendingState> in;
    {
      std::lock_guard g(m);
      abandoned = true;
      if (timer) clock()->cancel(*timer);
      timer.reset();
      in = inner.lock();
    }
    // Done without m, because ending the inner request calls inner_done, which may lock m again.
    if (in) end_pending(in, win_error::operation_aborted, {}, true);
  }
};

// Gives a deferring device a record that points at the bus's buffers. It is not put on the
// handle's pending list; a cancel reaches it through the outer request.
class BufferedTarget final : public DeferTarget {
 public:
  explicit BufferedTarget(std::shared_ptr<BufferedCall> call) : call_(std::move(call)) {}
  std::shared_ptr<PendingState> make_pending(const IoRequest& r) override {
    auto p = std::make_shared<PendingState>();
    p->sink = call_.get();
    p->out = call_->output.data();
    p->out_size = static_cast<std::uint32_t>(call_->output.size());
    p->code = r.code();
    p->issuer = std::this_thread::get_id();
    // The sink is a raw pointer, so the record itself must keep the call and its buffers alive
    // until the device answers.
    p->keep_alive = call_;
    std::lock_guard g(call_->m);
    call_->inner = p;
    return p;
  }

 private:
  std::shared_ptr<BufferedCall> call_;
};

}  // namespace

std::shared_ptr<PendingState> OverlappedTarget::make_pending(const IoRequest& r) {
  auto p = std::make_shared<PendingState>();
  auto out = output_of(r);
  p->sink = OverlappedAccess::sink(o_);
  p->out = out.data();
  p->out_size = static_cast<std::uint32_t>(out.size());
  p->code = r.code();
  p->issuer = std::this_thread::get_id();
  p->handle = &h_;
  slot_ = p;
  OverlappedAccess::begin(o_, p);
  // Comes last: from here on another thread may end the request, so the Overlapped must already
  // know about it.
  h_.add_pending(p);
  return p;
}

// Returns the first queued fault that fits, in order of injection. A fault without a code fits
// every request.
std::optional<IoFault> InterfaceState::take_fault(std::uint32_t code) {
  std::lock_guard g(m);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->code && *it->code != code) continue;
    IoFault f = *it;
    // The copy is taken first because the entry may be erased here. With a count of 2, the first
    // match leaves 1 and the second removes it.
    if (it->count > 0 && --it->count == 0) faults.erase(it);
    has_faults.store(!faults.empty(), std::memory_order_release);
    return f;
  }
  return std::nullopt;
}

void HandleState::add_pending(std::shared_ptr<PendingState> p) {
  std::lock_guard g(m);
  // Ending a request does not take it off this list, so ended ones are swept here to keep the list
  // from growing.
  std::erase_if(pending,
                [](const std::shared_ptr<PendingState>& q) { return q->ended.load(std::memory_order_acquire); });
  pending.push_back(std::move(p));
}

// Ends the pending requests that match, or all of them when match is empty, and returns how many
// this call ended. One that the device finishes in the meantime is not counted.
std::size_t HandleState::abandon(WinError status, const std::function<bool(const PendingState&)>& match) {
  std::vector<std::shared_ptr<PendingState>> victims;
  {
    std::lock_guard g(m);
    std::erase_if(pending,
                  [](const std::shared_ptr<PendingState>& q) { return q->ended.load(std::memory_order_acquire); });
    for (auto& p : pending)
      if (!match || match(*p)) victims.push_back(p);
  }
  std::size_t n = 0;
  // Runs without the handle's lock, since cancel handlers and sinks are called from here.
  for (auto& v : victims)
    if (end_pending(v, status, {}, true)) ++n;
  return n;
}

void HandleState::close() {
  // The exchange lets one caller through, so on_close reaches the device once per handle even if
  // close() is repeated. Requests end before the device hears of it.
  if (closed.exchange(true)) return;
  abandon(win_error::operation_aborted, nullptr);
  iface->device->on_close(iface->info);
}

// Returns io_pending only for an overlapped request that was deferred. A deferred synchronous
// request blocks here until it is answered or abandoned.
WinError HandleState::io_control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                                 std::uint32_t out_size, std::uint32_t* bytes_returned, Overlapped* overlapped) {
  std::uint32_t scratch = 0;
  if (!bytes_returned) bytes_returned = &scratch;
  if (closed.load(std::memory_order_acquire)) return win_error::invalid_handle;
  if ((in_size && !in) || (out_size && !out)) return win_error::invalid_parameter;
  // One Overlapped serves one request at a time, so it is refused while its earlier request is
  // still pending.
  if (overlapped && !overlapped->completed()) return win_error::invalid_parameter;
  BusDevice& device = *iface->device;
  if (iface->removed.load(std::memory_order_acquire)) return device.removed_error();

  const std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(in), in_size);
  const std::span<std::uint8_t> output(static_cast<std::uint8_t*>(out), out_size);

  // Checked after the validation above, so a rejected call does not use up a fault.
  if (iface->has_faults.load(std::memory_order_acquire)) {
    if (auto fault = iface->take_fault(code))
      return run_with_fault(*fault, code, input, output, bytes_returned, overlapped);
  }

  if (overlapped) {
    std::shared_ptr<PendingState> slot;
    OverlappedTarget target(*this, *overlapped, slot);
    IoRequest request(code, input, output, iface->info, target);
    device.io_control(request);
    // *bytes_returned is left untouched here; the count is fetched later through
    // overlapped_result.
    if (request.deferred()) return win_error::io_pending;
    // A device that neither answers nor defers is treated as failed, so the caller is not left
    // waiting.
    const WinError status = request.answered() ? request.status() : win_error::gen_failure;
    const std::uint32_t bytes = request.answered() ? request.bytes() : 0;
    *bytes_returned = bytes;
    OverlappedAccess::record(*overlapped, status, bytes);
    // An immediate failure is reported by the return value alone and leaves the event unset.
    if (status == win_error::success && overlapped->event()) overlapped->event()->set();
    return status;
  }

  SyncTarget target(*this);
  IoRequest request(code, input, output, iface->info, target);
  device.io_control(request);
  if (target.deferred()) return target.wait(bytes_returned);
  if (!request.answered()) {
    *bytes_returned = 0;
    return win_error::gen_failure;
  }
  *bytes_returned = request.bytes();
  return request.status();
}

WinError HandleState::run_with_fault(const IoFault& fault, std::uint32_t code, std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out, std::uint32_t* bytes_returned,
                                     Overlapped* overlapped) {
  // The device does not see this request at all.
  if (fault.kind == IoFault::Kind::fail) {
    *bytes_returned = 0;
    if (overlapped) OverlappedAccess::record(*overlapped, fault.error, 0);
    return fault.error;
  }

  // Every other fault leaves the caller's request pending: make its record
  // as a device's defer() would.
  struct CallerTarget {
    std::optional<OverlappedTarget> ovl;
    std::optional<SyncTarget> sync;
    std::shared_ptr<PendingState> slot;
  } caller;
  DeferTarget* target;
  if (overlapped) {
    caller.ovl.emplace(*this, *overlapped, caller.slot);
    target = &*caller.ovl;
  } else {
    caller.sync.emplace(*this);
    target = &*caller.sync;
  }
  IoRequest outer_request(code, in, out, iface->info, *target);
  PendingIo outer = outer_request.defer();

  auto finish = [&]() -> WinError {
    // Evaluated last, since for a synchronous caller it blocks until the outer request ends.
    if (overlapped) return win_error::io_pending;
    return caller.sync->wait(bytes_returned);
  };

  switch (fault.kind) {
    // Nothing answers the outer request, so it lasts until a cancel, a close or an unplug.
    case IoFault::Kind::no_answer:
      return finish();
    case IoFault::Kind::remove_while_pending: {
      // The timer must not keep the interface alive. If it was unplugged earlier, unplug_interface
      // finds it missing and does nothing.
      std::weak_ptr<InterfaceState> weak = iface;
      clock()->call_after(fault.delay, [weak] {
        if (auto s = weak.lock()) unplug_interface(s);
      });
      return finish();
    }
    default:
      break;
  }

  auto call = std::make_shared<BufferedCall>();
  call->fault = fault;
  // The input is copied because the caller may cancel and reuse its buffer while the device still
  // works on the inner request.
  call->input.assign(in.begin(), in.end());
  // Has the caller's size, so the device meets the same limit it would meet without the fault.
  call->output.resize(out.size());
  call->outer = outer;
  // The call holds the outer request, whose record holds this handler. A strong reference would
  // close a cycle and leak both.
  std::weak_ptr<BufferedCall> weak_call = call;
  outer.set_cancel_handler([weak_call] {
    if (auto c = weak_call.lock()) c->abandon();
  });
  BufferedTarget inner_target(call);
  IoRequest inner(code, call->input, call->output, iface->info, inner_target);
  iface->device->io_control(inner);
  // A device that answered directly made no inner record, so its result is fed in by hand and
  // takes the same delay or shortening.
  if (!inner.deferred()) {
    if (inner.answered())
      call->inner_done(inner.status(), inner.bytes());
    else
      call->inner_done(win_error::gen_failure, 0);
  }
  return finish();
}

}  // namespace detail

// ---------------------------------------------------------------------------

Overlapped::~Overlapped() {
  // The request is picked under m_ but ended after it is released, because end_pending calls
  // io_done, which locks m_ again. Afterwards nothing refers to this object as its sink.
  std::shared_ptr<detail::PendingState> r;
  {
    std::lock_guard g(m_);
    if (pending_) r = request_;
  }
  if (r) detail::end_pending(r, win_error::operation_aborted, {}, true);
}

bool Overlapped::completed() const {
  std::lock_guard g(m_);
  return !pending_;
}

void Overlapped::io_done(WinError status, std::uint32_t bytes) {
  // The event is set under the record's lock: once a waiter has seen the
  // request end (overlapped_result), no late set of this request can reach
  // an event that the record's next request has just reset.
  std::lock_guard g(m_);
  status_ = status;
  bytes_ = bytes;
  pending_ = false;
  if (event_) event_->set();
  cv_.notify_all();
}

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

void DeviceHandle::close() noexcept {
  if (!state_) return;
  // Emptied before closing, so a nested close on this handle finds nothing to do.
  auto s = std::move(state_);
  s->close();
}

const BusInterface* DeviceHandle::interface() const noexcept { return state_ ? &state_->iface->info : nullptr; }

WinError DeviceHandle::io_control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                                  std::uint32_t out_size, std::uint32_t* bytes_returned, Overlapped* overlapped) const {
  if (!state_) return win_error::invalid_handle;
  return state_->io_control(code, in, in_size, out, out_size, bytes_returned, overlapped);
}

// Without wait, a running request gives io_incomplete and leaves *bytes_returned alone. Otherwise
// the result is the request's own final status, not that of the query.
WinError DeviceHandle::overlapped_result(Overlapped& overlapped, std::uint32_t* bytes_returned, bool wait) const {
  if (!state_) return win_error::invalid_handle;
  std::unique_lock lock(overlapped.m_);
  if (overlapped.pending_) {
    if (!wait) return win_error::io_incomplete;
    clock_wait(lock, overlapped.cv_, infinite_wait, [&] { return !overlapped.pending_; });
  }
  if (bytes_returned) *bytes_returned = overlapped.bytes_;
  return overlapped.status_;
}

// Covers only requests issued by the calling thread through this handle, and reports success even
// if there were none.
WinError DeviceHandle::cancel_io() const {
  if (!state_) return win_error::invalid_handle;
  const auto me = std::this_thread::get_id();
  state_->abandon(win_error::operation_aborted, [me](const detail::PendingState& p) { return p.issuer == me; });
  return win_error::success;
}

WinError DeviceHandle::cancel_io(Overlapped& overlapped) const {
  if (!state_) return win_error::invalid_handle;
  std::shared_ptr<detail::PendingState> r;
  {
    std::lock_guard g(overlapped.m_);
    if (overlapped.pending_) r = overlapped.request_;
  }
  // A request issued through another handle is not touched.
  if (!r || r->handle != state_.get()) return win_error::not_found;
  // The request may end between the check and this call; end_pending then returns false and the
  // answer is not_found.
  return detail::end_pending(r, win_error::operation_aborted, {}, true) ? win_error::success : win_error::not_found;
}

// ---------------------------------------------------------------------------

bool PendingIo::finish(WinError status, std::span<const std::uint8_t> reply) {
  return detail::end_pending(state_, status, reply, false);
}

bool PendingIo::finish_with(WinError status, const std::function<std::uint32_t(std::span<std::uint8_t>)>& fill) {
  return detail::end_pending_with(state_, status, fill);
}

// An empty PendingIo counts as ended, so a device polling it stops.
bool PendingIo::ended() const { return !state_ || state_->ended.load(std::memory_order_acquire); }
std::uint32_t PendingIo::code() const { return state_ ? state_->code : 0; }
std::uint32_t PendingIo::output_size() const { return state_ ? state_->out_size : 0; }

// If the request was cancelled before the handler arrived, the handler runs at once on this
// thread; otherwise that cancel would go unnoticed.
void PendingIo::set_cancel_handler(std::function<void()> handler) {
  if (!state_ || !handler) return;
  {
    std::lock_guard g(state_->m);
    if (state_->sink) {
      state_->cancel_handler = std::move(handler);
      return;
    }
    if (!state_->abandoned) return;  // the device ended it itself
  }
  handler();
}

// ---------------------------------------------------------------------------

void IoRequest::reply(std::span<const std::uint8_t> data) {
  if (answered_ || deferred_) return;
  if (data.size() > output_.size()) {
    finish(win_error::insufficient_buffer, 0);
    return;
  }
  // memmove allows a device to reply with data that already lies in the output buffer.
  if (!data.empty()) std::memmove(output_.data(), data.data(), data.size());
  finish(win_error::success, static_cast<std::uint32_t>(data.size()));
}

// For devices that filled the output themselves. A count beyond the buffer becomes
// insufficient_buffer with 0 bytes.
void IoRequest::finish(WinError status, std::uint32_t bytes_written) {
  if (answered_ || deferred_) return;
  if (bytes_written > output_.size()) {
    status = win_error::insufficient_buffer;
    bytes_written = 0;
  }
  answered_ = true;
  status_ = status;
  bytes_ = bytes_written;
}

// A request already answered or deferred yields an empty PendingIo, whose finish() does nothing
// and returns false.
PendingIo IoRequest::defer() {
  if (answered_ || deferred_) return PendingIo();
  deferred_ = true;
  return detail::DeferTarget::wrap(defer_target_->make_pending(*this));
}

// ---------------------------------------------------------------------------

namespace {
// The event comes before the Overlapped so that it is destroyed after it: the Overlapped's
// destructor may end a request, which sets the event.
struct ThreadIo {
  Event event{Event::Reset::manual};
  Overlapped overlapped{&event};
  bool busy = false;
};
}  // namespace

WinError device_io_control(const DeviceHandle& handle, std::uint32_t code, const void* in, std::uint32_t in_size,
                           void* out, std::uint32_t out_size, std::uint32_t* bytes_returned, Overlapped& overlapped,
                           std::uint32_t timeout_ms, Event* cancel) {
  std::uint32_t scratch = 0;
  if (!bytes_returned) bytes_returned = &scratch;
  // The wait below is on the event, so an Overlapped without one is refused before anything is
  // issued.
  Event* done = overlapped.event();
  if (!done) return win_error::invalid_parameter;
  if (timeout_ms == 0) timeout_ms = default_io_timeout_ms;

  // Must precede the issue: a signal left from the last request would end the wait early, and a
  // later reset could wipe out this request's own.
  done->reset();
  const WinError issued = handle.io_control(code, in, in_size, out, out_size, bytes_returned, &overlapped);
  if (issued != win_error::io_pending) return issued;

  const Clock::duration limit =
      timeout_ms == infinite_timeout_ms ? infinite_wait : Clock::duration(std::chrono::milliseconds(timeout_ms));
  std::optional<std::size_t> hit;
  if (cancel)
    hit = wait_any({done, cancel}, limit);
  else
    hit = wait_any({done}, limit);
  // Index 0 is the completion event; index 1, present only with a cancel event, means cancelled;
  // no index means the time ran out.
  if (hit && *hit == 0) return handle.overlapped_result(overlapped, bytes_returned, false);

  const WinError result = hit ? win_error::cancelled : win_error::wait_timeout;
  // Cancel and make sure the request has ended before the buffers go back.
  handle.cancel_io(overlapped);
  std::uint32_t got = 0;
  // The wait matters when the cancel comes too late to end the request: the call must not return
  // while the device side may still write to the buffers.
  if (handle.overlapped_result(overlapped, &got, true) == win_error::success) {
    // The device's answer won the race against the cancel: the reply is in
    // the caller's buffer, so report it as the success it is rather than a
    // time-out with data the caller would not expect there.
    *bytes_returned = got;
    return win_error::success;
  }
  *bytes_returned = 0;
  // A device failure that arrives during the cancel is also reported as the time-out or
  // cancellation.
  return result;
}

WinError device_io_control(const DeviceHandle& handle, std::uint32_t code, const void* in, std::uint32_t in_size,
                           void* out, std::uint32_t out_size, std::uint32_t* bytes_returned, std::uint32_t timeout_ms,
                           Event* cancel) {
  // One record per thread saves building an event and an Overlapped for each call.
  thread_local ThreadIo io;
  if (io.busy) {
    // Re-entered on this thread (a timer or device running inside a wait):
    // use a record of its own.
    Event event;
    Overlapped overlapped(&event);
    return device_io_control(handle, code, in, in_size, out, out_size, bytes_returned, overlapped, timeout_ms, cancel);
  }
  // Clears the flag on every way out, exceptions included; left set, it would send all later calls
  // on this thread down the slower path.
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(io.busy);
  return device_io_control(handle, code, in, in_size, out, out_size, bytes_returned, io.overlapped, timeout_ms, cancel);
}

}  // namespace platform
