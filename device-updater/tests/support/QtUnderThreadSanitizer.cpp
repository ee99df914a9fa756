// Under the thread sanitizer every test of a program that drives Qt skips,
// with the reason (support/QtUnderThreadSanitizer.hpp); elsewhere this adds
// nothing. The skip is taken as each test starts, before its fixture is
// built, so the test itself never runs.
#include "support/QtUnderThreadSanitizer.hpp"

#include <gtest/gtest.h>

namespace {

class SkipUnderThreadSanitizer : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { GTEST_SKIP() << updater_test::kQtUnderThreadSanitizer; }
};

[[maybe_unused]] const bool registered = [] {
  if (updater_test::qtUnderThreadSanitizer)
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipUnderThreadSanitizer);
  return true;
}();

}  // namespace
