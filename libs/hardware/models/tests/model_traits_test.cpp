// The constant records of the models.
#include "yq/ember2/models/ModelTraits.hpp"

#include <gtest/gtest.h>

namespace YQ::Ember2::Models {
namespace {

TEST(ModelTraits, StoreKindNames) {
  EXPECT_EQ(ledStoreKindName(LEDStoreKind::NumLEDs), "NumLEDs");
  EXPECT_EQ(ledStoreKindName(LEDStoreKind::NumLEDsV1), "NumLEDsV1");
}

// `plain` sets no clientLEDs, so flushLEDs() falls back to its numLEDs, 21; `wider` sets 9, which
// wins over its numLEDs of 4.
TEST(ModelTraits, TheFlushSendsTheStoreUnlessTheRecordSaysOtherwise) {
  constexpr ModelTraits plain{.name = "plain", .numLEDs = 21, .config = {}};
  constexpr ModelTraits wider{.name = "wider", .numLEDs = 4, .config = {}, .clientLEDs = 9};
  // Checked while compiling, so a wrong count stops the build.
  static_assert(plain.flushLEDs() == 21);
  static_assert(wider.flushLEDs() == 9);
  // Eight different values, so two swapped arguments would show.
  EXPECT_EQ(uiConfig(1, 2, 3, 4, 5, 6, 7, 8), (ControllerUIConfig{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace YQ::Ember2::Models
