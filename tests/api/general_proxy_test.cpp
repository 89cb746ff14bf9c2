// The general HTTP clients' way out: through the core's mixed port while it
// runs, direct for the local machine, a paused core and every socket that is
// not a URL request.
#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include "api/general_proxy_choice.h"

namespace quorvex::test {
namespace {

TEST(GeneralProxyTest, UrlRequestsGoThroughARunningCoreAndNothingElseDoes) {
  struct Case {
    const char* name;
    const char* url;
    CoreProxyState core;
    std::optional<int> viaPort;  // none: direct
  };
  const Case cases[] = {
      {"running core", "https://geodata.example.com/a.dat", {true, false, 7891}, 7891},
      {"stopped core", "https://geodata.example.com/a.dat", {false, false, 7891}, std::nullopt},
      {"paused by a trusted network", "https://geodata.example.com/a.dat", {true, true, 7891}, std::nullopt},
      {"no port", "https://geodata.example.com/a.dat", {true, false, 0}, std::nullopt},
      {"the local machine", "http://127.0.0.1:8080/sub", {true, false, 7891}, std::nullopt},
      {"a loopback name", "http://localhost:8080/sub", {true, false, 7891}, std::nullopt},
      {"IPv6 loopback", "http://[::1]:8080/sub", {true, false, 7891}, std::nullopt},
  };
  auto snapshot = std::make_shared<CoreProxySnapshot>();
  GeneralProxyFactory factory(snapshot);
  for (const Case& c : cases) {
    snapshot->set(c.core);
    const QList<QNetworkProxy> chosen = factory.queryProxy(QNetworkProxyQuery(QUrl(QString::fromLatin1(c.url))));
    ASSERT_EQ(chosen.size(), 1) << c.name;
    if (c.viaPort) {
      EXPECT_EQ(chosen.first().type(), QNetworkProxy::HttpProxy) << c.name;
      EXPECT_EQ(chosen.first().hostName(), "127.0.0.1") << c.name;
      EXPECT_EQ(chosen.first().port(), *c.viaPort) << c.name;
    } else {
      EXPECT_EQ(chosen.first().type(), QNetworkProxy::NoProxy) << c.name;
    }
  }
  // A plain socket (a port probe, a local channel) never goes through the core.
  snapshot->set({true, false, 7891});
  const QList<QNetworkProxy> socket =
      factory.queryProxy(QNetworkProxyQuery(QStringLiteral("geodata.example.com"), 443));
  ASSERT_EQ(socket.size(), 1);
  EXPECT_EQ(socket.first().type(), QNetworkProxy::NoProxy);
}

}  // namespace
}  // namespace quorvex::test
