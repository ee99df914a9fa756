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

// The change applied runs where no call does: a request it makes (here, the
// applied change asking for one more) is applied at once.
TEST(DeferredChange, TheApplicationRunsOutsideEveryCall) {
  std::vector<std::string> changes;
  DeferredChange<std::string>* self = nullptr;
  DeferredChange<std::string> change{[&](std::string c) {
    changes.push_back(c);
    if (c == "first") self->request("follow-up");
  }};
  self = &change;
  {
    Call call(change);
    change.request("first");
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"first", "follow-up"}));
  EXPECT_FALSE(change.running());
}

}  // namespace
}  // namespace YQ::Ember2
