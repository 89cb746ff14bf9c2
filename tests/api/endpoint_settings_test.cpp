// The local-run setting and the bare-host rule for hosts from outside.
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "api/api_endpoint_settings.h"
#include "api/api_hosts.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

TEST(BareHost, OnlyPlainNamesAndAddressesPass) {
  // Surrounding spaces are tolerated, as are a single trailing dot, an underscore and a punycode
  // label.
  for (const char* ok : {"api.example.com", " 127.0.0.2 ", "xn--fiqs8s.example", "localhost",
                         "a.example.", "srv_1.example"}) {
    EXPECT_TRUE(isBareHost(ok)) << ok;
  }
  // Ports, paths, user parts, brackets, shell characters and empty labels are refused, and so is a
  // hyphen at either end of a label. A non-ASCII name does not pass either; it has to arrive in
  // its xn-- form.
  for (const char* bad : {"", "a.example:443", "a.example/path", "a.example?x", "a.example#f",
                          "user@a.example", "PLACEHOLDER.example", "a b.example", "[::1]",
                          "$(id)", "`id`", "a;b.example", "a|b", "a'b", "a\"b", "a..example",
                          ".a.example", "-a.example", "a-.example", "a.example..", "dé.example"}) {
    EXPECT_FALSE(isBareHost(bad)) << bad;
  }
  EXPECT_FALSE(isBareHost(QString(64, 'a') + ".example")) << "a label over 63";
  // Each label has 60 characters and is within its own limit, but five times 61 makes 305 in all.
  EXPECT_FALSE(isBareHost((QString(60, 'a') + ".").repeated(5))) << "over 253 in all";
}

// Entry servers may also be IPv6 literals; nothing else gets further.
TEST(EntryServerAddress, HostsAndBothAddressFamiliesOnly) {
  for (const char* ok : {"203.0.113.7", "entry.example", "2001:db8::7", " ::1 "}) {
    EXPECT_TRUE(isEntryServerAddress(ok)) << ok;
  }
  // An IPv6 literal must stand bare: brackets, a zone such as %eth0 or anything appended to it is
  // refused, as is a port after an IPv4 address.
  for (const char* bad : {"$(id)", "[2001:db8::7]", "fe80::1%eth0", "2001:db8::7:443x",
                          "1.2.3.4:443", "", "entry.example/x"}) {
    EXPECT_FALSE(isEntryServerAddress(bad)) << bad;
  }
}

TEST(LocalRun, ArgumentsOverTheEnvironmentAndBadValuesIgnored) {
  test::TempHome home;
  test::LogCapture logs;
  // One good and one bad host show that the list is filtered entry by entry. 70000 is beyond
  // 65535, the highest port, so 443 is used instead.
  qputenv("QUORVEX_API_HOSTS", "127.0.0.7,evil.example:8443");
  qputenv("QUORVEX_API_PORT", "70000");
  auto env = ApiEndpointSettings::fromEnvironment();
  // Unset before the first ASSERT can leave the test; otherwise later tests in this process would
  // inherit the values.
  qunsetenv("QUORVEX_API_HOSTS");
  qunsetenv("QUORVEX_API_PORT");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->hosts, QStringList{"127.0.0.7"});
  EXPECT_EQ(env->port, 443);
  EXPECT_TRUE(logs.contains("host \"evil.example:8443\" ignored"));
  EXPECT_TRUE(logs.contains("port \"70000\" ignored"));

  ApiEndpointSettings settings;
  settings.setLocalRun(env);
  // The arguments name a port and a CA but no hosts, so those two replace the environment's values
  // while its host list stays.
  settings.applyArguments({"Quorvex", "--api-port=18443", "--api-ca=/tmp/ca.pem"});
  ASSERT_TRUE(settings.localRun());
  EXPECT_EQ(settings.localRun()->hosts, QStringList{"127.0.0.7"});
  EXPECT_EQ(settings.urlFor("127.0.0.7", "/client-api/v1/x"), "https://127.0.0.7:18443/client-api/v1/x");
  EXPECT_TRUE(logs.contains("[ApiClient] local run: hosts=127.0.0.7 port=18443 extraCa=/tmp/ca.pem"));
  ASSERT_EQ(settings.endpointsForThisBuild().size(), 1);
}

TEST(LocalRun, WithoutItTheBuiltInHostsOfThisSiteAreUsedOnPort443) {
  ApiEndpointSettings settings;
  EXPECT_FALSE(settings.localRun());
  const auto list = settings.endpointsForThisBuild();
  ASSERT_EQ(list.size(), 14);  // the "quorvex" hosts and the two bare addresses
  for (int i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].tier, list[i].tier);
  EXPECT_EQ(list.last().tier, 4);
  // The default port is left out of the URL, whereas the local run above shows :18443.
  EXPECT_EQ(settings.urlFor(list[0].host, "/p"), "https://" + list[0].host + "/p");
}

// A request awaits the system's authorities instead of blocking on them;
// once the wait resumes they are all there, with the local run's CA after.
TEST(LocalRun, TheTrustWaitEndsWithTheSystemsAuthoritiesAndTheLocalCa) {
  test::TempHome home;
  const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  ASSERT_FALSE(system.isEmpty()) << "the machine has no system authorities to compare with";
  QTemporaryDir dir;
  const QString ca = dir.path() + "/ca.pem";
  {
    QFile file(ca);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Any valid certificate will do as the local CA. Reusing a system one also shows that the
    // extra CA is appended even when the list already holds it, hence size + 1 below. The file
    // closes with this block, so its bytes are written out before the settings read them.
    file.write(system.first().toPem());
  }
  ApiEndpointSettings settings;
  settings.setLocalRun(ApiEndpointSettings::fromArguments(
      {"Quorvex", "--api-hosts=127.0.0.7", "--api-ca=" + ca}, std::nullopt));
  // Blocks the test until the coroutine has finished; the certificate list is compared only after
  // that.
  QCoro::waitFor(settings.untilTrustLoaded());
  const QList<QSslCertificate> trusted = settings.trustedCertificates();
  ASSERT_EQ(trusted.size(), system.size() + 1);
  EXPECT_EQ(trusted.mid(0, system.size()), system);
  EXPECT_EQ(trusted.last(), system.first());
  // Loaded once: a second wait resumes at once with the same list.
  QCoro::waitFor(settings.untilTrustLoaded());
  EXPECT_EQ(settings.trustedCertificates(), trusted);
}

}  // namespace
}  // namespace quorvex
