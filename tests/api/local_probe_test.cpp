// The service double's delay-test address: plain HTTP on loopback, so a
// local run's delay tests need nothing outside this machine.
#include <httplib.h>

#include <QUrl>

#include "api_test_support.h"

namespace quorvex::test {
namespace {

TEST_F(ApiDoubleTest, TheDoublesTestAddressAnswersNoContentOverPlainHttpOnLoopback) {
  const QUrl url(service().testUrl());
  ASSERT_EQ(url.scheme(), QStringLiteral("http"));
  ASSERT_EQ(url.host(), QStringLiteral("127.0.0.1"));
  httplib::Client client(url.host().toStdString(), url.port());
  client.set_read_timeout(5, 0);
  const auto res = client.Get(url.path().toStdString().c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(res->body.empty());
}

}  // namespace
}  // namespace quorvex::test
