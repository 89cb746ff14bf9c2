// The local address the dashboard shows: which address is taken, that a
// lookup always ends, and that one that found nothing is tried again.
#include "net_env/local_address.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "state/state_container.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(LocalAddressTest, TheFirstAddressOfTheFirstInterfaceThatIsUpAndNotLoopback) {
  const InterfaceAddresses lo{"lo", true, true, {"127.0.0.1"}};
  const InterfaceAddresses eth{"eth0", false, true, {"192.168.1.20", "10.0.0.5"}};
  const InterfaceAddresses wifi{"wlan0", false, true, {"172.16.0.9"}};
  const InterfaceAddresses down{"a-down", false, false, {"10.9.9.9"}};
  const InterfaceAddresses bare{"a-bare", false, true, {}};
  struct Case {
    const char* name;
    QList<InterfaceAddresses> interfaces;
    QString expected;
  };
  const QList<Case> cases = {
      {"nothing", {}, ""},
      {"only loopback", {lo}, ""},
      {"sorted by interface, then address", {wifi, lo, eth}, "10.0.0.5"},
      {"down and empty interfaces are passed over", {down, bare, wifi}, "172.16.0.9"},
      {"Wi-Fi and the first wired interface first", {InterfaceAddresses{"eth1", false, true, {"10.1.1.1"}}, wifi},
       "172.16.0.9"},
      {"IPv4 before IPv6", {InterfaceAddresses{"eth0", false, true, {"fd00::5", "192.168.3.3"}}}, "192.168.3.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstLocalAddress(c.interfaces), c.expected) << c.name;
}

// eth1 (IPv4), wlan0 (IPv6 only), en0 (IPv4): both preferred first, en0
// before wlan0 for its IPv4, then eth1.
TEST(LocalAddressTest, InterfacesOrderByPreferenceThenByIpv4) {
  QList<InterfaceAddresses> list = {{"eth1", false, true, {"10.1.1.1"}},
                                    {"wlan0", false, true, {"fd00::1"}},
                                    {"en0", false, true, {"10.2.2.2"}}};
  std::stable_sort(list.begin(), list.end(), interfaceBefore);
  QStringList names;
  for (const InterfaceAddresses& i : list) names << i.name;
  EXPECT_EQ(names, (QStringList{"en0", "wlan0", "eth1"}));
}

TEST(LocalAddressTest, ALookupEndsAndOneThatFoundNothingIsTriedAgainLater) {
  StateContainer state;
  QList<InterfaceAddresses> answer;  // no network at first
  int lookups = 0;
  LocalAddressWatch watch(state, [&] { ++lookups; return answer; }, {5ms, 40ms});
  watch.refresh();
  EXPECT_EQ(state.localIpProvider.value(), std::nullopt);  // looking
  QTRY_COMPARE_WITH_TIMEOUT(state.localIpProvider.value(), std::optional<QString>(QString()), 2000);
  EXPECT_EQ(lookups, 1);

  answer = {{"eth0", false, true, {"192.168.1.20"}}};
  QTRY_COMPARE_WITH_TIMEOUT(state.localIpProvider.value(), std::optional<QString>("192.168.1.20"), 2000);
  EXPECT_EQ(lookups, 2);
  // An address found is not looked up again on a timer.
  QTest::qWait(120);
  EXPECT_EQ(lookups, 2);
}

}  // namespace
}  // namespace quorvex::test
