// The providers page: its two sections by exact type, and the update of
// all providers with its busy flags, group refresh and failures.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include "proxies_fixture.h"
#include "screens/proxies/providers_page.h"
#include "support/wait.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/views/usage_bars.h"

namespace quorvex::test {
namespace {

// Exercises a providers page over a real state container while the fixture's ports play the core.
// A test puts providers into the state, calls one of the page's coroutines or looks at a row's
// widgets, then reads the results back from the state, the toasts and the fixture's own records.
// An update passes through the update port, then the fetch port, whose answer replaces the entry
// in the state, and then the group refresh. The busy flags live in the state under a key made from
// the provider's name, so the tests can both watch and set them.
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
        // Reads the flag at the moment the port runs. A name lands in the list only if the page
        // had raised the flag before it called the core.
        if (state.isUpdatingProvider.member(providerUpdatingKey(name)).value()) busyDuringUpdate << name;
        // An empty answer means success and any other text is the error. The name alone decides:
        // "bad1" gives "timeout", "ok1" gives an empty string.
        co_return name.startsWith(QStringLiteral("bad")) ? QStringLiteral("timeout") : QString();
      },
      .fetchProvider = [](QString name) -> QCoro::Task<std::optional<ExternalProvider>> {
        // The count of 42 marks an entry that came from a fetch, as entries made by provider()
        // keep a count of 0.
        ExternalProvider fresh = provider(name, QStringLiteral("Proxy"));
        fresh.count = 42;
        co_return fresh;
      },
      .scheduleUpdateGroups = [this] { ++groupRefreshes; },
  };
};

TEST_F(ProvidersPageTest, SectionsTakeOnlyTheExactTypes) {
  // The comparison is case-sensitive and has no fallback section: "proxy" and "Other" show up in
  // neither list.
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

  // The two types are interleaved on purpose. The expected failures follow the order of this list;
  // grouped by section they would read bad1, bad3, bad2.
  state.providersProvider.set({provider("bad1", "Proxy"), provider("ok1", "Proxy"), provider("bad2", "Rule"),
                               provider("ok2", "Rule"), provider("bad3", "Proxy")});
  const QList<ProviderUpdateFailure> failures = waitRethrow(page.updateAll());
  QStringList failed;
  for (const ProviderUpdateFailure& f : failures) failed << f.name + ":" + f.error;
  EXPECT_EQ(failed, QStringList({"bad1:timeout", "bad2:timeout", "bad3:timeout"}));
  // One refresh for each run, not for each provider: the empty run made the first, and this run of
  // five adds one more.
  EXPECT_EQ(groupRefreshes, 2);
  // All five were busy when their update ran. Only the number is checked, not the order in which
  // the updates started.
  EXPECT_EQ(busyDuringUpdate.size(), 5);
  // The flag has to drop after a failure too, otherwise the row of a failed provider would stay
  // busy.
  for (const char* name : {"bad1", "ok1", "bad2", "ok2", "bad3"})
    EXPECT_FALSE(state.isUpdatingProvider.member(providerUpdatingKey(name)).value()) << name;
  // A fresh fetch replaced the entry of its own name.
  for (const ExternalProvider& p : state.providersProvider.value())
    EXPECT_EQ(p.count, p.name.startsWith("ok") ? 42 : 0) << p.name.toStdString();
}

TEST_F(ProvidersPageTest, AProviderWithASubscriptionShowsItsUsage) {
  ExternalProvider paid = provider("paid", "Proxy");
  // The first two values, 1 GiB and 1.5 GiB, add up to the 2.5GB shown, and the third is the 10GB
  // total. The LL suffix matters because 10 * 1024 * 1024 * 1024 does not fit an int.
  paid.subscriptionInfo = SubscriptionInfo{1024LL * 1024 * 1024, 1024LL * 1024 * 1024 * 3 / 2, 10LL * 1024 * 1024 * 1024, 0};
  state.providersProvider.set({paid, provider("plain", "Proxy")});
  ProvidersPage page(state, ports, window.get());
  QStringList shownFor;
  QString text;
  // Bars are found by object name and tell their provider through a property. The text kept is
  // that of the last bar found, which is clear only because a single bar is expected.
  for (auto* bar : page.findChildren<SubscriptionUsageBar*>(QStringLiteral("providerUsage"))) {
    shownFor << bar->property("provider").toString();
    text = bar->text();
  }
  EXPECT_EQ(shownFor, QStringList{"paid"});
  EXPECT_TRUE(text.startsWith(QStringLiteral("2.5GB / 10GB"))) << text.toStdString();
}

TEST_F(ProvidersPageTest, OnlyHttpProvidersOfferSync) {
  struct Case {
    const char* vehicle;
    bool sync;
  };
  // Only the exact spelling "HTTP" gives a sync action, so lower-case "http" counts as no match.
  // Upload is there for every vehicle type in the table.
  for (const Case& c : {Case{"HTTP", true}, Case{"File", false}, Case{"Inline", false}, Case{"http", false}}) {
    SCOPED_TRACE(c.vehicle);
    ExternalProvider p = provider("p", "Proxy");
    p.vehicleType = QString::fromUtf8(c.vehicle);
    state.providersProvider.set({p});
    ProvidersPage page(state, ports, window.get());
    EXPECT_NE(page.rowAction("p", "upload"), nullptr);
    EXPECT_EQ(page.rowAction("p", "sync") != nullptr, c.sync);
  }
}

TEST_F(ProvidersPageTest, SyncShowsTheSpinnerWhileBusyAndTellsAFailure) {
  state.providersProvider.set({provider("ok", "Proxy"), provider("bad", "Rule")});
  ProvidersPage page(state, ports, window.get());
  page.show();
  auto* sync = page.rowAction("ok", "sync");
  auto* busy = qobject_cast<RotatingIcon*>(page.rowAction("ok", "busy"));
  ASSERT_NE(sync, nullptr);
  ASSERT_NE(busy, nullptr);
  // isHidden() reads the widget's own hidden state, so it does not depend on whether the window
  // around it is on screen.
  EXPECT_FALSE(sync->isHidden());
  EXPECT_TRUE(busy->isHidden());
  // The flag is set by hand and no events are processed before the checks, so the row has to swap
  // its button for the spinner within the set() call itself.
  state.isUpdatingProvider.member(providerUpdatingKey("ok")).set(true);
  EXPECT_TRUE(sync->isHidden());
  EXPECT_FALSE(busy->isHidden());
  EXPECT_TRUE(busy->spinning());
  // Lowered again before the real sync, so that a busy flag recorded by the port can only have
  // been raised by the page.
  state.isUpdatingProvider.member(providerUpdatingKey("ok")).set(false);

  waitRethrow(page.syncProvider("ok"));
  EXPECT_EQ(busyDuringUpdate, QStringList{"ok"});  // the flag was set while the core updated
  EXPECT_FALSE(state.isUpdatingProvider.member(providerUpdatingKey("ok")).value());
  EXPECT_EQ(groupRefreshes, 1);
  EXPECT_TRUE(toastTexts().isEmpty());

  waitRethrow(page.syncProvider("bad"));
  EXPECT_FALSE(state.isUpdatingProvider.member(providerUpdatingKey("bad")).value());
  EXPECT_EQ(groupRefreshes, 1);  // a failed update refreshes nothing
  EXPECT_EQ(toastTexts(), QStringList{"timeout"});
}

TEST_F(ProvidersPageTest, UploadWritesThePathLoadsTheTextAndRefreshes) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/providers/extra.yaml";  // its folder does not exist yet
  ExternalProvider extra = provider("extra", "Proxy");
  extra.path = path;
  state.providersProvider.set({extra});

  // The ports below capture these locals by reference, so a later assignment changes what the same
  // page gets on its next upload. An empty optional stands for a cancelled pick, an empty
  // coreAnswer for accepted content.
  std::optional<QByteArray> picked = QByteArray("proxies:\n  - {name: A}\n");
  QStringList sideLoaded;
  QString coreAnswer;
  // Copies made explicit: a co_return of a captured name must not move it.
  ports.pickFile = [&picked]() -> QCoro::Task<std::optional<QByteArray>> {
    co_return std::optional<QByteArray>(picked);
  };
  ports.writeFile = coreProvidersPorts({}).writeFile;  // the real write on a worker
  ports.sideLoadProvider = [&](QString name, QString text) -> QCoro::Task<QString> {
    sideLoaded << name + "=" + text;
    co_return QString(coreAnswer);
  };
  ProvidersPage page(state, ports, window.get());

  waitRethrow(page.uploadProvider("extra"));
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), *picked);
  // Through the one atomic writer: private to the user, no temporary left.
  EXPECT_EQ(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  EXPECT_EQ(QDir(dir.path() + "/providers").entryList(QDir::Files), QStringList{"extra.yaml"});
  EXPECT_EQ(sideLoaded, QStringList{"extra=" + QString::fromUtf8(*picked)});
  EXPECT_EQ(state.providersProvider.value().first().count, 42);  // fetched again from the core
  EXPECT_EQ(groupRefreshes, 1);

  // The core refuses the content: its text is told, nothing is refreshed.
  coreAnswer = QStringLiteral("yaml: line 1: bad indentation");
  waitRethrow(page.uploadProvider("extra"));
  // The list holds this one text only, which also shows that the successful upload before it
  // raised no toast.
  EXPECT_EQ(toastTexts(), QStringList{coreAnswer});
  EXPECT_EQ(groupRefreshes, 1);

  // A cancelled pick does nothing at all.
  picked.reset();
  // Both earlier uploads reached the side load, the refused one included, so the record must be
  // emptied before it can show that a cancelled pick adds nothing.
  sideLoaded.clear();
  waitRethrow(page.uploadProvider("extra"));
  EXPECT_TRUE(sideLoaded.isEmpty());
  EXPECT_EQ(groupRefreshes, 1);
}

}  // namespace
}  // namespace quorvex::test
