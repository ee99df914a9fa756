#pragma once
// Process-wide on/off switches, each known by a small index (0 to 1023) and
// stored as a REG_DWORD named after the switch in the current user's product
// key ("Software\Korvane\" + product path); a value other than 0 is on.
//
// The switches are loaded once; afterwards isOn answers from what was
// loaded. Instead of loading, a program may enable overrides: switches are
// then on only while a ScopedOverride lists them. An override function, in
// either mode, can turn switches on (never off).
//
// The state has no lock of its own: set it up before other threads ask.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace YQ::GP::Switches {

// Loads the switches named by index (as the vector form). Indexes must lie
// in 0..1023: otherwise nothing is loaded and the largest index is returned.
// 0 when loaded; an empty map loads no switch.
std::int32_t load(const std::string& productPath, const std::map<int, std::string>& names);
// Loads the switches named by position, once: later loads do nothing until
// reset.
void load(const std::string& productPath, const std::vector<std::string>& names);

// False before a load or enableOverrides.
bool isOn(std::int32_t index);

// Writes one switch to the registry (only after a load). What isOn answers
// does not change before the next load.
void store(const std::string& productPath, const std::string& name, bool value);

// Switches come from overrides only; nothing when a load has run.
void enableOverrides();
// Forgets every switch (the override function stays).
void reset();
// The function that can turn a switch on.
void setOverride(std::function<bool(int)> function);

// Turns the listed switches on for its lifetime, when overrides are enabled.
// Indexes outside 0..1023 are ignored.
class ScopedOverride {
 public:
  explicit ScopedOverride(const std::vector<std::int32_t>& indexes);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::vector<bool> saved_;
};

}  // namespace YQ::GP::Switches

namespace YQ::GP::DETAIL {

enum class SwitchState : std::int32_t { Unset = 0, Loaded = 1, Overridable = 2 };

// The switches' start-up objects (system/StartupGlobals.cpp).
struct SwitchSet {
  std::vector<bool> bits;
  SwitchState state = SwitchState::Unset;
  std::function<bool(int)> override;
};
extern SwitchSet switches;

}  // namespace YQ::GP::DETAIL
