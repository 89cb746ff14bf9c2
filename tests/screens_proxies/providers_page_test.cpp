// The providers page: its two sections by exact type, and the update of
// all providers with its busy flags, group refresh and failures.
#include "proxies_fixture.h"
#include "screens/proxies/providers_page.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

ExternalProvider provider(QString name, QString type) {
  ExternalProvider p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.vehicleType = QStringLiteral("HTTP");
  return p;
}

class ProvidersPageTest : public ScreenTest {
 protected:
  int groupRefreshes = 0;
  QStringList busyDuringUpdate;
  ProvidersPorts ports{
      .updateProvider = [this](QString name) -> QCoro::Task<QString> {
        if (state.isUpdatingProvider.member(providerUpdatingKey(name)).value()) busyDuringUpdate << name;
        co_return name.startsWith(QStringLiteral("bad")) ? QStringLiteral("timeout") : QString();
      },
      .fetchProvider = [](QString name) -> QCoro::Task<std::optional<ExternalProvider>> {
        ExternalProvider fresh = provider(name, QStringLiteral("Proxy"));
        fresh.count = 42;
        co_return fresh;
      },
      .scheduleUpdateGroups = [this] { ++groupRefreshes; },
  };
};

TEST_F(ProvidersPageTest, SectionsTakeOnlyTheExactTypes) {
  state.providersProvider.set({provider("a", "Proxy"), provider("b", "proxy"), provider("c", "Rule"),
                               provider("d", "Other")});
  ProvidersPage page(state, ports, window.get());
  EXPECT_EQ(page.proxySection(), QStringList({"a"}));
  EXPECT_EQ(page.ruleSection(), QStringList({"c"}));
}

TEST_F(ProvidersPageTest, UpdateAllRefreshesGroupsAndCollectsFailures) {
  ProvidersPage page(state, ports, window.get());
  EXPECT_TRUE(waitRethrow(page.updateAll()).isEmpty());  // none: nothing updated, groups still refreshed
  EXPECT_EQ(groupRefreshes, 1);

  state.providersProvider.set({provider("bad1", "Proxy"), provider("ok1", "Proxy"), provider("bad2", "Rule"),
                               provider("ok2", "Rule"), provider("bad3", "Proxy")});
  const QList<ProviderUpdateFailure> failures = waitRethrow(page.updateAll());
  QStringList failed;
  for (const ProviderUpdateFailure& f : failures) failed << f.name + ":" + f.error;
  EXPECT_EQ(failed, QStringList({"bad1:timeout", "bad2:timeout", "bad3:timeout"}));
  EXPECT_EQ(groupRefreshes, 2);
  EXPECT_EQ(busyDuringUpdate.size(), 5);
  for (const char* name : {"bad1", "ok1", "bad2", "ok2", "bad3"})
    EXPECT_FALSE(state.isUpdatingProvider.member(providerUpdatingKey(name)).value()) << name;
  // A fresh fetch replaced the entry of its own name.
  for (const ExternalProvider& p : state.providersProvider.value())
    EXPECT_EQ(p.count, p.name.startsWith("ok") ? 42 : 0) << p.name.toStdString();
}

}  // namespace
}  // namespace quorvex::test
