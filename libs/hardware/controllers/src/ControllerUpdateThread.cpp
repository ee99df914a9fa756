#include "yq/ember2/ControllerUpdateThread.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "yq/thread_utils.hpp"

namespace YQ::Ember2 {

ControllerUpdateThread::ControllerUpdateThread(ControllerBase* controller) : controller_(controller) {}

ControllerUpdateThread::~ControllerUpdateThread() {
  setRunning(false);
  std::thread worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    // Destroyed by an operation on its own worker: the worker ends when that
    // operation returns and touches nothing of the object after it.
    worker.detach();
    if (goneFlag_ != nullptr) *goneFlag_ = true;
    return;
  }
  // Stopped earlier from its own worker, which has ended or is ending.
  platform::join_thread(worker);
}

void ControllerUpdateThread::setRunning(bool on) {
  if (on) {
    if (running_.exchange(1) != 0) return;
    update_.store(1);
    values_.store(1);
    delay_.store(0);
    stop_.store(0);
    const std::uint32_t generation = generation_.fetch_add(1) + 1;
    std::lock_guard lock(workerMutex_);
    if (worker_.joinable()) {
      // The worker of a stop from its own thread, told to end already.
      if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
      else
        platform::join_thread(worker_);
    }
    try {
      worker_ = platform::start_thread([this, generation] { this->run(generation); });
    } catch (const std::system_error&) {
      running_.store(0);
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "ControllerUpdater: the thread cannot start");
    } catch (...) {
      running_.store(0);
      throw;
    }
    return;
  }

  if (running_.exchange(0) == 0) return;
  stop_.store(1);
  generation_.fetch_add(1);
  wake_.set();
  std::thread worker;
  {
    std::lock_guard lock(workerMutex_);
    // Stopped from its own worker: it ends after the current operation and
    // is joined by the next start or the destructor.
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) return;
    worker = std::move(worker_);
  }
  if (worker.joinable()) platform::join_thread(worker);
  stop_.store(0);
}

void ControllerUpdateThread::setController(ControllerBase* controller) { controller_.store(controller); }

void ControllerUpdateThread::afterUpdate() {}

void ControllerUpdateThread::requestUpdate() { update_.exchange(1); }

void ControllerUpdateThread::postValue(std::uint32_t bits) { values_.fetch_or(bits == 0 ? 0xFFFFFFFFu : bits); }

void ControllerUpdateThread::setDelay(std::uint32_t milliseconds) { delay_.exchange(milliseconds); }

void ControllerUpdateThread::wake() {
  if (running_.load() != 0) wake_.set();
}

void ControllerUpdateThread::wakeIfPending() {
  if (running_.load() != 0 && (update_.load() != 0 || values_.load() != 0)) wake_.set();
}

void ControllerUpdateThread::requestFullUpdate() {
  if (running_.load() == 0) return;
  update_.exchange(1);
  values_.exchange(0xFFFFFFFFu);
  wake_.set();
}

bool ControllerUpdateThread::ended(std::uint32_t generation, const bool& gone) const {
  return gone || stop_.load() != 0 || generation_.load() != generation;
}

void ControllerUpdateThread::run(std::uint32_t generation) {
  bool gone = false;
  goneFlag_ = &gone;
  yq::set_current_thread_name("ControllerUpdater");
  onThreadStart();
  if (gone) return;
  for (;;) {
    if (!wake_.wait_for(platform::infinite_wait)) return;
    if (ended(generation, gone)) return;

    for (std::uint32_t delay = delay_.exchange(0); delay != 0; delay = delay_.exchange(0))
      platform::clock()->sleep_for(std::chrono::milliseconds(delay));

    if (update_.exchange(0) != 0) {
      // A controller without an LED part has nothing to flush.
      ControllerBase* controller = controller_.load();
      Interfaces::LEDs* leds = controller != nullptr ? controller->getLEDs() : nullptr;
      if (leds != nullptr) leds->flush(true);
      if (gone) return;
    }
    if (const std::uint32_t bits = values_.exchange(0); bits != 0) {
      onValues(bits);
      if (gone) return;
    }
    afterUpdate();
    if (ended(generation, gone)) return;
  }
}

}  // namespace YQ::Ember2
