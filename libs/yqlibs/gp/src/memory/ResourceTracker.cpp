/*
 * Defines the trackers' destructors out of line, and a base track() that ignores its arguments and
 * returns true.
 */
#include <yq/gp/memory/ResourceTracker.hpp>

namespace YQ::GP {
namespace DETAIL {

ResourceTrackerBase::~ResourceTrackerBase() = default;

bool ResourceTrackerBase::track(int /*count*/, std::string_view /*kind*/) noexcept { return true; }

TUResourceTracker::~TUResourceTracker() = default;
TUMFResourceTracker::~TUMFResourceTracker() = default;

}  // namespace DETAIL

ResourceTracker::~ResourceTracker() = default;

}  // namespace YQ::GP
