// A change requested inside calls: applied at once outside every call, kept
// until the outermost call returns (and only then, whatever nested calls
// return before it), also when a call leaves by an exception.
#include "yq/ember2/DeferredChange.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace YQ::Ember2 {
namespace {

// A change that records every application.
struct Applied {
  std::vector<std::string> changes;
  DeferredChange<std::string> change{[this](std::string c) { changes.push_back(std::move(c)); }};
};

using Call = DeferredChange<std::string>::Call;

TEST(DeferredChange, OutsideEveryCallARequestIsAppliedAtOnce) {
  Applied a;
  EXPECT_FALSE(a.change.running());
  a.change.request("first");
  a.change.request("second");
  EXPECT_EQ(a.changes, (std::vector<std::string>{"first", "second"}));
}

TEST(DeferredChange, InsideCallsTheLastRequestIsAppliedOnceWhenTheOutermostReturns) {
  Applied a;
  {
    Call outer(a.change);
    EXPECT_TRUE(a.change.running());
    a.change.request("first");
    {
      Call inner(a.change);
      a.change.request("second");
    }
    // The inner call returned: still running, nothing applied.
    EXPECT_TRUE(a.change.running());
    EXPECT_TRUE(a.changes.empty());
    {
      Call again(a.change);
      a.change.request("third");
    }
    EXPECT_TRUE(a.changes.empty());
  }
  EXPECT_FALSE(a.change.running());
  EXPECT_EQ(a.changes, (std::vector<std::string>{"third"}));
  // Nothing is kept for the next call.
  { Call next(a.change); }
  EXPECT_EQ(a.changes.size(), 1u);
}

TEST(DeferredChange, ACallThatThrowsAppliesItsChangeAndEndsTheCall) {
  Applied a;
  EXPECT_THROW(
      {
        Call outer(a.change);
        a.change.request("kept");
        throw std::runtime_error("a listener failed");
      },
      std::runtime_error);
  EXPECT_EQ(a.changes, (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(a.change.running());
  a.change.request("later");
  EXPECT_EQ(a.changes, (std::vector<std::string>{"kept", "later"}));
}

TEST(DeferredChange, ANestedCallThatThrowsAppliesNothingUntilTheOutermostReturns) {
  Applied a;
  {
    Call outer(a.change);
    try {
      Call inner(a.change);
      a.change.request("kept");
      throw std::runtime_error("a nested listener failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(a.change.running());
    EXPECT_TRUE(a.changes.empty());
  }
  EXPECT_EQ(a.changes, (std::vector<std::string>{"kept"}));
}

// A change requested while another is applied (apply B requests C) waits
// until that application returns, then is applied: the last request wins,
// whether the first came from a call or from outside every call, and
// whether the request comes from `apply` itself or from a call it makes.
TEST(DeferredChange, AChangeRequestedWhileOneIsAppliedIsAppliedAfterIt) {
  for (const bool fromCall : {false, true}) {
    for (const bool insideACall : {false, true}) {
      SCOPED_TRACE(testing::Message() << (fromCall ? "from a call" : "outside calls")
                                      << (insideACall ? ", requested in a call apply makes" : ""));
      std::string value;
      std::vector<std::string> applied;
      DeferredChange<std::string>* self = nullptr;
      DeferredChange<std::string> change{[&](std::string c) {
        applied.push_back(c);
        if (c == "B") {
          if (insideACall) {
            Call call(*self);
            self->request("C");
          } else {
            self->request("C");
          }
          EXPECT_EQ(value, "A");  // not applied in the middle of B
        }
        value = c;
      }};
      self = &change;
      value = "A";
      if (fromCall) {
        Call call(change);
        change.request("B");
      } else {
        change.request("B");
      }
      EXPECT_EQ(value, "C");
      EXPECT_EQ(applied, (std::vector<std::string>{"B", "C"}));
      EXPECT_FALSE(change.running());
      change.request("D");
      EXPECT_EQ(value, "D");
    }
  }
}

}  // namespace
}  // namespace YQ::Ember2
