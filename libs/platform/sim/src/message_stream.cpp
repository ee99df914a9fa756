/*
 * Matches read requests with queued messages and raw replies, whichever side comes first. A read
 * that finds data is answered at once; otherwise it is deferred, and a later push completes it.
 * Raw replies go out ahead of messages. One mutex guards both queues and the waiting reads.
 */
#include "platform/sim/message_stream.hpp"

namespace platform {

void MessageStream::read(IoRequest& request, Packer packer) {
  std::lock_guard g(m_);
  if (!raw_.empty()) {
    std::vector<std::uint8_t> reply = std::move(raw_.front());
    raw_.pop_front();
    return request.reply(reply);
  }
  if (!queue_.empty()) {
    auto reply = packer(queue_, request.output().size());
    if (!reply) return request.fail(win_error::insufficient_buffer);
    return request.reply(*reply);
  }
  // Reads that ended while waiting are dropped here, so they don't pile up when nothing is pushed.
  std::erase_if(reads_, [](const Read& r) { return r.io.ended(); });
  reads_.push_back(Read{request.defer(), std::move(packer)});
}

// The caller must hold m_.
void MessageStream::serve_locked() {
  while (!reads_.empty() && (!raw_.empty() || !queue_.empty())) {
    Read read = std::move(reads_.front());
    reads_.pop_front();
    if (read.io.ended()) continue;
    if (!raw_.empty()) {
      // The raw reply is removed only once a read has taken it; otherwise the next read gets it.
      if (read.io.complete(raw_.front())) raw_.pop_front();
      continue;
    }
    // Packed from a copy: a read cancelled meanwhile leaves the queue whole.
    std::deque<Message> rest = queue_;
    auto reply = read.packer(rest, read.io.output_size());
    if (!reply) {
      read.io.fail(win_error::insufficient_buffer);
      continue;
    }
    if (read.io.complete(*reply)) queue_ = std::move(rest);
  }
}

void MessageStream::push(Message message) {
  std::lock_guard g(m_);
  queue_.push_back(std::move(message));
  serve_locked();
}

void MessageStream::push_raw(std::vector<std::uint8_t> reply) {
  std::lock_guard g(m_);
  raw_.push_back(std::move(reply));
  serve_locked();
}

void MessageStream::fail_reads(WinError error) {
  // Taken out under the lock but failed after its release, so completing a read never runs with m_
  // held.
  std::deque<Read> reads;
  {
    std::lock_guard g(m_);
    reads.swap(reads_);
  }
  for (auto& r : reads) r.io.fail(error);
}

std::size_t MessageStream::pending_reads() const {
  std::lock_guard g(m_);
  std::size_t n = 0;
  for (const auto& r : reads_) n += r.io.ended() ? 0 : 1;
  return n;
}

std::size_t MessageStream::queued() const {
  std::lock_guard g(m_);
  return queue_.size() + raw_.size();
}

}  // namespace platform
