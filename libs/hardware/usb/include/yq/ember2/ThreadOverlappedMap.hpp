#pragma once

// Per-thread overlapped records with their events, so that any number of
// threads can have requests in flight on one handle while each request
// reuses its thread's record and event instead of creating new ones.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/event.hpp"
#include "platform/usb_driver.hpp"

namespace YQ::Ember2 {

/// A read and a write overlapped record of one thread, each with its own
/// manual-reset event when one was asked for.
class OverlappedPair {
 public:
  /// Event flags of createEvents and ThreadOverlappedMap.
  static constexpr std::uint32_t ReadEvents = 1;   ///< bit 0: an event for the read record
  static constexpr std::uint32_t WriteEvents = 2;  ///< bit 1: an event for the write record

  OverlappedPair() = default;
  ~OverlappedPair() = default;
  OverlappedPair(const OverlappedPair&) = delete;
  OverlappedPair& operator=(const OverlappedPair&) = delete;

  /// Creates a manual-reset, non-signalled event for each record named by
  /// `flags` that has none yet and attaches it to the record.
  void createEvents(std::uint32_t flags);
  /// Detaches and closes the events that exist.  Only while no request is
  /// pending on either record.
  void closeEvents();

  platform::Overlapped& read() noexcept { return read_; }
  platform::Overlapped& write() noexcept { return write_; }
  platform::Event* readEvent() const noexcept { return readEvent_.get(); }
  platform::Event* writeEvent() const noexcept { return writeEvent_.get(); }

  /// Set while the owning thread has a request in flight on the write
  /// record (only the owning thread touches it).
  bool writeBusy = false;

 private:
  // The events outlive the records: a record destroyed with a request
  // still pending ends that request and sets its event.
  std::unique_ptr<platform::Event> readEvent_;
  std::unique_ptr<platform::Event> writeEvent_;
  platform::Overlapped read_;
  platform::Overlapped write_;
};

/// Overlapped pairs keyed by thread id, created on a thread's first lookup
/// and kept until the map is destroyed.  Lookups of threads that already
/// have their entry take only the shared side of a writer-preferring
/// reader/writer lock.
class ThreadOverlappedMap {
 public:
  /// `eventFlags`: OverlappedPair::ReadEvents and/or WriteEvents.
  explicit ThreadOverlappedMap(std::uint32_t eventFlags);
  ~ThreadOverlappedMap();
  ThreadOverlappedMap(const ThreadOverlappedMap&) = delete;
  ThreadOverlappedMap& operator=(const ThreadOverlappedMap&) = delete;

  /// The entry of `threadId`, made (with its events) on first use.  The
  /// reference stays valid for the life of the map.
  OverlappedPair& get(std::uint32_t threadId);

  /// The calling thread's id as get() takes it (the kernel thread id).
  static std::uint32_t currentThreadId() noexcept;

  std::uint32_t eventFlags() const noexcept { return eventFlags_; }
  /// Number of entries.
  std::size_t size() const;
  /// Number of lookups that had to take the exclusive lock.
  std::size_t exclusiveLookups() const;

 private:
  void lockShared() const;
  void unlockShared() const;
  void lockExclusive();
  void unlockExclusive();

  std::map<std::uint32_t, OverlappedPair> entries_;
  const std::uint32_t eventFlags_;
  mutable std::mutex mutex_;
  mutable std::condition_variable readersGone_;  ///< the last reader left
  mutable std::condition_variable writerGone_;   ///< the writer left
  mutable int readers_ = 0;
  mutable bool writer_ = false;
  std::size_t exclusiveLookups_ = 0;
};

}  // namespace YQ::Ember2
