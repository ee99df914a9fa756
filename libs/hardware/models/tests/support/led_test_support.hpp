#pragma once
// Helpers of the LED tests: direct models whose report writes are
// recorded (and made to fail on demand) behind the controller device's
// virtual report operations, and a service session for the service-client
// models with the claim notification.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerListener.hpp"
#include "yq/ember2/DeviceEvent.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace led_test {

using Bytes = std::vector<std::uint8_t>;

// A direct model D that counts as open and records every output report the
// driver writes; writes fail while `failing` is set (a bus fault).
template <class D>
class Recorded : public D {
 public:
  Recorded() : D(YQ::Ember2::DeviceEventListener{}) {}

  bool isOpen() const override { return open; }
  bool writeOutputReport(const YQ::Ember2::HIDReport& report) override {
    writes.emplace_back(report.data(), report.data() + report.size());
    return !failing;
  }
  std::vector<Bytes> take() {
    std::vector<Bytes> out;
    out.swap(writes);
    return out;
  }

  bool open = true;
  bool failing = false;
  std::vector<Bytes> writes;
};

// Records the claim notifications.
class ClaimListener : public YQ::Ember2::ControllerListener {
 public:
  void onClaimed(bool) override {
    std::lock_guard lock(m_);
    ++claims_;
    cv_.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return claims_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int claims_ = 0;
};

inline constexpr std::uint32_t kTrue = 0x74727565;

// Wire bytes of a notification: the code word, then little-endian words.
inline Bytes notification(const char* code, std::uint32_t word) {
  Bytes b = {std::uint8_t(code[2]), std::uint8_t(code[1]), std::uint8_t(code[0]), 3};
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(word >> (8 * i)));
  return b;
}

// One simulated hardware service with one client session.
class ServiceSession {
 public:
  ServiceSession() { EXPECT_TRUE(sim.start()); }
  ~ServiceSession() {
    sim.stop();
    for (const auto& v : sim.violations()) ADD_FAILURE() << "service saw: " << v;
  }
  void connect(YQ::Ember2::Controller& c) { ASSERT_TRUE(c.connect("LED test", 0x20, 0, &listener)); }
  // 'CN' with the device present (true) or absent.
  void claim(bool present) {
    ASSERT_EQ(sim.notify(1, notification("CN", present ? kTrue : 0)), platform::IpcResult::ok);
    ASSERT_TRUE(listener.waitFor(++claims_));
  }
  // The records with these letters received since the last call, up to a
  // marker request sent behind them.
  std::vector<platform::SimRecord> received(YQ::Ember2::Controller& c, const char* letters) {
    const std::uint32_t marker = ++markers_;
    YQ::Ember2::Message mark(24);
    YQ::Ember2::initRequest(mark, YQ::Ember2::MessageCode::ksV, {marker});
    EXPECT_TRUE(c.Controller::send(mark));
    const std::string port = sim.session_base(1) + "Request";
    EXPECT_TRUE(sim.wait_until([&](const platform::SimHardwareService& s) {
      auto r = s.records_on(port);
      return !r.empty() && r.back().letters() == platform::sim_code("ksV") && r.back().word(16) == marker;
    }));
    std::vector<platform::SimRecord> out;
    const auto all = sim.records_on(port);
    for (std::size_t i = seen_; i < all.size(); ++i)
      if (all[i].letters() == platform::sim_code(letters)) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }

  platform::testing::ScopedIpcDir dir;
  platform::SimHardwareService sim;
  ClaimListener listener;

 private:
  int claims_ = 0;
  std::uint32_t markers_ = 0;
  std::size_t seen_ = 0;
};

}  // namespace led_test
