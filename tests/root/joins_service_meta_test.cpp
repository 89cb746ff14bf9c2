// The service's answers steer what the core is given: the sniffer switches
// in an answer's meta decide the sniffer block of the configuration the
// core receives once the session connects.
#include <gtest/gtest.h>

#include "joined_client.h"

namespace quorvex::test {
namespace {

struct SnifferCase {
  const char* name;
  DevService::json meta;
  bool sniffer;
  const char* overrideDestination;  // the block's own line, when it has one
};

class ServiceMetaJoinTest : public JoinedClientTest, public ::testing::WithParamInterface<SnifferCase> {};

TEST_P(ServiceMetaJoinTest, TheSnifferMetaDecidesTheCoresSnifferBlock) {
  const SnifferCase& c = GetParam();
  service_.control("POST", "/__control/meta", c.meta);
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  // The session's own configuration, not the signed-out one before it.
  ASSERT_TRUE(waitFor([&] { return coreConfiguration().contains(QStringLiteral("香港 01")); }, 30s))
      << coreConfiguration().toStdString();
  const QString text = coreConfiguration();
  EXPECT_EQ(text.contains(QStringLiteral("sniffer:")), c.sniffer) << text.toStdString();
  if (c.sniffer) {
    const int block = text.indexOf(QStringLiteral("sniffer:"));
    const QString own = text.mid(block, text.indexOf(QStringLiteral("sniff:"), block) - block);
    EXPECT_TRUE(own.contains(QString::fromLatin1(c.overrideDestination))) << own.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meta, ServiceMetaJoinTest,
    ::testing::Values(SnifferCase{"Unsaid", DevService::json::object(), true, "override-destination: true"},
                      SnifferCase{"Off", {{"sniffer_enabled", false}}, false, ""},
                      SnifferCase{"OnKeepingDestinations",
                                  {{"sniffer_enabled", true}, {"sniffer_override_destination", false}},
                                  true,
                                  "override-destination: false"}),
    [](const ::testing::TestParamInfo<SnifferCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test
