#pragma once
// The storage tests' scratch folder: the platform's test helper.
#include <platform/testing/scratch_dir.hpp>

namespace storage_test {
using platform::testing::ScratchDir;
}  // namespace storage_test
