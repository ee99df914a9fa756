/*
 * Gives each thread id its own pair of overlapped records, with events as the constructor's flags
 * ask. get() searches under a shared lock and takes the exclusive lock only when the id is
 * missing, so threads already known can look up side by side. The lock itself consists of one
 * mutex, a reader count and a writer flag.
 */
#include <yq/ember2/ThreadOverlappedMap.hpp>

#include <unistd.h>

namespace YQ::Ember2 {

void OverlappedPair::createEvents(std::uint32_t flags) {
  if ((flags & ReadEvents) && !readEvent_) {
    readEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::manual, false);
    read_.set_event(readEvent_.get());
  }
  if ((flags & WriteEvents) && !writeEvent_) {
    writeEvent_ = std::make_unique<platform::Event>(platform::Event::Reset::manual, false);
    write_.set_event(writeEvent_.get());
  }
}

void OverlappedPair::closeEvents() {
  if (readEvent_) {
    // The record lets go of the event before the event is destroyed; the other order would leave
    // it with a dangling pointer.
    read_.set_event(nullptr);
    readEvent_.reset();
  }
  if (writeEvent_) {
    write_.set_event(nullptr);
    writeEvent_.reset();
  }
}

ThreadOverlappedMap::ThreadOverlappedMap(std::uint32_t eventFlags) : eventFlags_(eventFlags) {}

ThreadOverlappedMap::~ThreadOverlappedMap() {
  // Each pair's records go before its events (see OverlappedPair), so a
  // request still pending at this point ends without touching a dead event.
  entries_.clear();
}

std::uint32_t ThreadOverlappedMap::currentThreadId() noexcept {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

void ThreadOverlappedMap::lockShared() const {
  std::unique_lock lock(mutex_);
  writerGone_.wait(lock, [this] { return !writer_; });
  ++readers_;
}

void ThreadOverlappedMap::unlockShared() const {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0) readersGone_.notify_all();
}

void ThreadOverlappedMap::lockExclusive() {
  std::unique_lock lock(mutex_);
  writerGone_.wait(lock, [this] { return !writer_; });
  // From here on new readers wait: a waiting writer keeps them out.
  writer_ = true;
  readersGone_.wait(lock, [this] { return readers_ == 0; });
  ++exclusiveLookups_;
}

void ThreadOverlappedMap::unlockExclusive() {
  {
    std::lock_guard lock(mutex_);
    writer_ = false;
  }
  writerGone_.notify_all();
}

OverlappedPair& ThreadOverlappedMap::get(std::uint32_t threadId) {
  lockShared();
  auto found = entries_.find(threadId);
  const bool present = found != entries_.end();
  unlockShared();
  // Used after the lock is released, so entries_ must keep its elements in place while others are
  // added.
  if (present) return found->second;

  lockExclusive();
  OverlappedPair* pair = nullptr;
  try {
    // Another caller may have added the same id between the two locks; try_emplace then finds that
    // entry and its events are left alone.
    auto [it, inserted] = entries_.try_emplace(threadId);
    if (inserted) {
      try {
        it->second.createEvents(eventFlags_);
      } catch (...) {
        // A pair without its events must not stay, or the next get() would return it as complete.
        entries_.erase(it);
        throw;
      }
    }
    pair = &it->second;
  } catch (...) {
    unlockExclusive();
    throw;
  }
  unlockExclusive();
  return *pair;
}

std::size_t ThreadOverlappedMap::size() const {
  lockShared();
  const std::size_t n = entries_.size();
  unlockShared();
  return n;
}

std::size_t ThreadOverlappedMap::exclusiveLookups() const {
  std::lock_guard lock(mutex_);
  return exclusiveLookups_;
}

}  // namespace YQ::Ember2
