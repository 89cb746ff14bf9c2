#include "core/core_messages.h"

#include <gtest/gtest.h>

namespace quorvex::test {
namespace {

// Messages are values: the same data in another key order is the same
// message, and equal messages hash alike. A reader that rebuilds an answer
// keeps whatever order the core wrote.
TEST(CoreMessagesTest, DataComparesByContentNotKeyOrder) {
  const Json ab = Json::parse(R"({"a":1,"b":{"x":[1,2],"y":null}})");
  const Json ba = Json::parse(R"({"b":{"y":null,"x":[1,2]},"a":1})");
  const Json other = Json::parse(R"({"a":1,"b":{"x":[2,1],"y":null}})");

  CoreRequest r1{CoreAction::getProxies, ab, "getProxies#1"};
  CoreRequest r2{CoreAction::getProxies, ba, "getProxies#1"};
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1.hash(), r2.hash());
  EXPECT_NE(r1, (CoreRequest{CoreAction::getProxies, other, "getProxies#1"}));
  EXPECT_NE(r1, (CoreRequest{CoreAction::getProxies, ab, "getProxies#2"}));

  CoreResult a{CoreAction::getProxies, ab, QString("id"), ResultType::success};
  CoreResult b{CoreAction::getProxies, ba, QString("id"), ResultType::success};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, (CoreResult{CoreAction::getProxies, ab, QString("id"), ResultType::error}));
  EXPECT_NE(a, (CoreResult{CoreAction::getProxies, ab, std::nullopt, ResultType::success}));

  EXPECT_EQ((CoreEvent{CoreEventType::delay, ab}), (CoreEvent{CoreEventType::delay, ba}));
  EXPECT_NE((CoreEvent{CoreEventType::delay, ab}), (CoreEvent{CoreEventType::log, ab}));
}

}  // namespace
}  // namespace quorvex::test
