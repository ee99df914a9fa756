// The constant records of the models.
#include "yq/ember2/models/ModelTraits.hpp"

#include <gtest/gtest.h>

namespace YQ::Ember2::Models {
namespace {

TEST(ModelTraits, StoreKindNames) {
  EXPECT_EQ(ledStoreKindName(LEDStoreKind::NumLEDs), "NumLEDs");
  EXPECT_EQ(ledStoreKindName(LEDStoreKind::NumLEDsV1), "NumLEDsV1");
}

TEST(ModelTraits, AFreshRecordHasTheFullMaximumLevel) {
  constexpr ModelTraits t{};
  EXPECT_EQ(t.maxLevel, 127);
  EXPECT_EQ(t.store, LEDStoreKind::NumLEDs);
  EXPECT_EQ(t.port, ServicePort::Default);
}

}  // namespace
}  // namespace YQ::Ember2::Models
