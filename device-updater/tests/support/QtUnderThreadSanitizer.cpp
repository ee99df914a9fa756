// Under the thread sanitizer every test of the program this is linked into
// skips, with the reason (shared/QtUnderThreadSanitizer.hpp); elsewhere this
// adds nothing. It goes into the window tests, each of which loads QML, and
// the program tests, each of which runs the program or the page renderer:
// all of them meet Qt's thread pool. The skip is taken as each test starts:
// gtest still builds the test's fixture and runs its SetUp, but not its
// body, which is where Qt is started.
#include "QtUnderThreadSanitizer.hpp"

#include <gtest/gtest.h>

namespace {

class SkipUnderThreadSanitizer : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    GTEST_SKIP() << updater_test::kQtThreadPoolUnderThreadSanitizer;
  }
};

[[maybe_unused]] const bool registered = [] {
  if (updater_test::underThreadSanitizer)
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipUnderThreadSanitizer);
  return true;
}();

}  // namespace
