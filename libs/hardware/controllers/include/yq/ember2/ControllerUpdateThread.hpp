#pragma once
// A worker thread, "ControllerUpdater", that brings a controller's outputs up
// to date outside the caller's thread. Callers post work cheaply (an LED
// update, a word of value bits, a delay) and wake the thread; each wake runs
// one pass: the posted delay is slept off (platform::clock()), the
// controller's LEDs are flushed (forced) when an update was requested, and
// the posted value bits go to onValues. Posting and waking are separate, so
// a caller can post several things and wake once; several wakes before a
// pass make one pass that takes everything posted until then.
//
// Posting never blocks or allocates and may come from any thread, the
// service's receive thread included. setRunning belongs to one controlling
// thread. A derived class stops the thread in its own destructor, before its
// operations go. Stopping or destroying the object from its own worker (in
// one of its operations) does not join: the worker ends after that
// operation returns (a stopped worker is joined by the next start or the
// destructor).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/event.hpp"
#include "yq/ember2/ControllerBase.hpp"

namespace YQ::Ember2 {

class ControllerUpdateThread {
 public:
  // `controller` is not owned; its LED part (getLEDs) is flushed. Stopped.
  explicit ControllerUpdateThread(ControllerBase* controller);
  // Stops the thread.
  virtual ~ControllerUpdateThread();
  ControllerUpdateThread(const ControllerUpdateThread&) = delete;
  ControllerUpdateThread& operator=(const ControllerUpdateThread&) = delete;

  // true: starts the worker (once) with an LED update and value bit 1
  // pending and no delay; the first pass runs at the first wake. A thread
  // that cannot start raises std::system_error (resource unavailable, try
  // again) and leaves the object stopped. false: stops it after the current
  // pass and joins it.
  virtual void setRunning(bool run);
  virtual void setController(ControllerBase* controller);

  // An LED update for the next pass; does not wake.
  void requestUpdate();
  // ORs `bits` into the value word (0 stands for all bits); does not wake.
  void postValue(std::uint32_t bits);
  // The next pass first sleeps `milliseconds`; a delay posted during that
  // sleep is slept off too. Does not wake.
  void setDelay(std::uint32_t milliseconds);
  // Wakes the thread for one pass (only while running).
  void wake();
  // Wakes it when an update or value bits are pending.
  void wakeIfPending();
  // While running: an LED update and all value bits, then a wake.
  void requestFullUpdate();

  bool isRunning() const { return running_.load() != 0; }
  ControllerBase* controller() const { return controller_.load(); }

 protected:
  // On the worker, once, after it named itself.
  virtual void onThreadStart() = 0;
  // On the worker after every pass. Does nothing here.
  virtual void afterUpdate();
  // On the worker with the value bits taken in a pass, when not 0.
  virtual void onValues(std::uint32_t bits) = 0;

 private:
  void run(std::uint32_t generation);
  // Whether the worker of `generation` is to end (stopped, restarted, or
  // the object destroyed under it).
  bool ended(std::uint32_t generation, const bool& gone) const;

  std::atomic<ControllerBase*> controller_;
  std::mutex workerMutex_;  // guards worker_ between a start and a stop from the worker
  std::thread worker_;
  platform::Event wake_{platform::Event::Reset::automatic};
  std::atomic<std::uint8_t> stop_{0};
  std::atomic<std::uint32_t> update_{0};
  std::atomic<std::uint32_t> values_{0};
  std::atomic<std::uint32_t> delay_{0};
  std::atomic<std::uint8_t> running_{0};
  // Each start is a new generation; a worker left behind by a stop from
  // its own thread ends at its next check.
  std::atomic<std::uint32_t> generation_{0};
  // Set by the worker: a flag on its stack that the destructor raises when
  // it runs on the worker, so the worker touches nothing of the object
  // after the operation that destroyed it returns.
  bool* goneFlag_ = nullptr;
};

}  // namespace YQ::Ember2
