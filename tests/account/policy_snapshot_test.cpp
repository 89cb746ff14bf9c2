// The failover policy's schema and scope checks.
#include <gtest/gtest.h>

#include "account/policy_snapshot.h"

namespace quorvex::test {
namespace {

TEST(PolicySnapshot, SchemaVersionReadsLenientlyAndOnlyNewerIsRefused) {
  struct Case {
    const char* name;
    Json policy;
    qint64 version;
    bool refused;
  };
  const Case cases[] = {
      {"absent", Json::object(), 1, false},
      {"number", Json{{"schema_version", 1}}, 1, false},
      {"text one", Json{{"schema_version", "1"}}, 1, false},
      {"newer", Json{{"schema_version", 2}}, 2, true},
      {"newer as text", Json{{"schema_version", " 3 "}}, 3, true},
      {"unreadable text", Json{{"schema_version", "v2"}}, 1, false},
      {"negative", Json{{"schema_version", -5}}, 0, false},
      {"huge", Json{{"schema_version", 1e9}}, 65536, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readPolicySchemaVersion(c.policy), c.version);
    if (c.refused) {
      try {
        checkPolicySnapshot(c.policy, 5);
        ADD_FAILURE() << "not refused";
      } catch (const SchemaIncompatibleException& e) {
        EXPECT_EQ(e.text(), QStringLiteral("SchemaIncompatibleException(server=%1, client supports up to 1)")
                                .arg(c.version));
      }
    } else {
      EXPECT_NO_THROW(checkPolicySnapshot(c.policy, 5));
    }
  }
}

TEST(PolicySnapshot, ScopeOfAnotherAccountIsRefusedAndZeroNeverMismatches) {
  struct Case {
    Json userId;
    qint64 current;
    bool refused;
  };
  const Case cases[] = {{5, 5, false}, {6, 5, true}, {0, 5, false}, {6, 0, false}, {"6", 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userId.dump() + " vs " + std::to_string(c.current));
    const Json policy{{"schema_version", 1}, {"scope", {{"site", "quorvex"}, {"user_id", c.userId}}}};
    if (c.refused) {
      EXPECT_THROW(checkPolicySnapshot(policy, c.current), ScopeMismatchException);
    } else {
      EXPECT_NO_THROW(checkPolicySnapshot(policy, c.current));
    }
  }
  try {
    checkPolicySnapshot(Json{{"scope", {{"user_id", 9}}}}, 4);
  } catch (const ScopeMismatchException& e) {
    EXPECT_EQ(e.text(), QStringLiteral("ScopeMismatchException(snapshot.user_id=9, current=4)"));
  }
}

}  // namespace
}  // namespace quorvex::test
