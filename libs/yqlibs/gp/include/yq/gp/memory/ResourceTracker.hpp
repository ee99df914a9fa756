#pragma once
// Resource trackers.
//
// A pool allocator reports the resources it sets up to a tracker ("memory",
// with the number of blocks of its first page). The trackers of this library
// accept every report and record nothing; `track` answering false would make
// the reporting pool give its memory back and fail its set-up.
#include <string_view>

#include "yq/symbol.hpp"

namespace YQ::GP {
namespace DETAIL {

// Logging category of the resource trackers ("gp.resource.tracker"), one of
// the library's start-up objects (system/StartupGlobals.cpp).
extern const yq::symbol resourceTrackerLogCategory;

class ResourceTrackerBase {
 public:
  ResourceTrackerBase() noexcept = default;
  ResourceTrackerBase(const ResourceTrackerBase&) noexcept = default;
  ResourceTrackerBase& operator=(const ResourceTrackerBase&) noexcept = default;
  virtual ~ResourceTrackerBase();

  // Accepts `count` resources of `kind`; true means accepted.
  bool track(int count, std::string_view kind) noexcept;

  // The tracker's name; "?" until a user names it.
  const char* name() const noexcept { return name_; }

 protected:
  const char* name_ = "?";
};

class TUResourceTracker : public ResourceTrackerBase {
 public:
  TUResourceTracker() noexcept = default;
  ~TUResourceTracker() override;
};

// The tracker kind of pools whose pages come from malloc.
class TUMFResourceTracker : public ResourceTrackerBase {
 public:
  TUMFResourceTracker() noexcept = default;
  ~TUMFResourceTracker() override;
};

}  // namespace DETAIL

class ResourceTracker : public DETAIL::TUResourceTracker {
 public:
  ResourceTracker() noexcept = default;
  ~ResourceTracker() override;
};

}  // namespace YQ::GP
