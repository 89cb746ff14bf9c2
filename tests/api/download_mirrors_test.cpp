// The update package's mirror order and attempt list.
#include <gtest/gtest.h>

#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class DownloadMirrorsTest : public TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install();
  DlEndpointResolver& resolver() { return AppContext::current().service<DlEndpointResolver>(); }
  PreferencesStore& prefs() { return AppContext::current().service<PreferencesStore>(); }

  // A failed ASSERT returns from this helper only, so the calling test would carry on with the
  // mirrors it had.
  void receiveCatalogue(const char* json) {
    auto catalogue = DownloadCatalog::fromJson(Json::parse(json));
    ASSERT_TRUE(catalogue);
    waitRethrow(resolver().updateFromServer(*catalogue));
  }
  QStringList resolvedHosts() {
    QStringList hosts;
    for (const MirrorEntry& e : waitRethrow(resolver().resolve())) hosts << e.host;
    return hosts;
  }
  static const MirrorEntry& builtIn(int index) { return builtInDownloadMirrors().at(index); }
};

TEST_F(DownloadMirrorsTest, TheBuildHoldsFiveMirrorsPerSiteWithTheLastTwoReachedByAddress) {
  const QList<MirrorEntry>& mirrors = builtInDownloadMirrors();
  ASSERT_EQ(mirrors.size(), 10);
  // Entries 0 to 4 belong to one site and 5 to 9 to the other, each block in tier order. Index 8,
  // for example, is tier 8 % 5 + 1 = 4, and its remainder of 3 makes it the first of its block
  // with sniBypass.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(mirrors[i].site, i < 5 ? "quorvex" : "ostravel") << i;
    EXPECT_EQ(mirrors[i].tier, i % 5 + 1) << i;
    EXPECT_EQ(mirrors[i].sniBypass, i % 5 >= 3) << i;
  }
  EXPECT_EQ(mirrors[4].host, mirrors[9].host);  // one tier-5 address for both sites
}

TEST_F(DownloadMirrorsTest, TheCatalogueMergesIntoThisSitesMirrorsByTier) {
  // A built-in host moved to tier 9, an ostravel host ignored, a new one appended.
  const QString moved = builtIn(0).host;
  const QString json =
      QStringLiteral(R"({"version":"v1","hosts":[{"host":"%1","tier":9},)"
                     R"({"host":"extra.example","tier":2,"site":"quorvex"},)"
                     R"({"host":"other.example","tier":1,"site":"ostravel"}]})")
          .arg(moved);
  receiveCatalogue(json.toUtf8().constData());
  // The result is sorted by tier: the new host shares tier 2 with the second built-in mirror and
  // comes after it, while the first mirror, now tier 9, falls behind tier 5. Its old tier-1 entry
  // must not remain beside the new one.
  EXPECT_EQ(resolvedHosts(), (QStringList{builtIn(1).host, "extra.example", builtIn(2).host,
                                          builtIn(3).host, builtIn(4).host, moved}));
}

TEST_F(DownloadMirrorsTest, TheMirrorThatDeliveredLeadsForThirtyMinutesAcrossARestart) {
  const QString third = builtIn(2).host;
  // Marked in upper case on purpose: the host is matched regardless of case and resolve() returns
  // the mirror's own spelling, while the store keeps the text as it was given.
  resolver().markSticky(third.toUpper());
  EXPECT_EQ(resolvedHosts().first(), third);
  // Stored for the next process: a new resolver reads it back.
  auto& store = prefs();
  // Writes land in order: once a later one is on disk, the sticky pair is too.
  ASSERT_TRUE(waitRethrow(store.setString("later", "x")));
  EXPECT_EQ(store.getString("client_dl_sticky_host_quorvex"), third.toUpper());
  EXPECT_EQ(store.getInt("client_dl_sticky_at_quorvex"), clock_.nowMs());

  struct Case {
    qint64 afterMs;
    bool leads;
  };
  // The limit is inclusive: 30 * 60 * 1000 = 1,800,000 ms after the mark the mirror still leads,
  // and one millisecond later it does not.
  for (const Case c : {Case{30LL * 60 * 1000, true}, Case{30LL * 60 * 1000 + 1, false}}) {
    // This resolver never saw markSticky, so a leading third mirror can only come from the stored
    // pair.
    DlEndpointResolver fresh(AppContext::current());
    clock_.setWallMs(store.getInt("client_dl_sticky_at_quorvex").value() + c.afterMs);
    const QList<MirrorEntry> order = waitRethrow(fresh.resolve());
    EXPECT_EQ(order.first().host == third, c.leads) << c.afterMs;
    // The sticky mirror is moved to the front, not added a second time, so the count stays at
    // five.
    EXPECT_EQ(order.size(), 5);
  }
}

TEST_F(DownloadMirrorsTest, AStickyHostThatIsNoLongerAMirrorIsIgnored) {
  resolver().markSticky("gone.example");
  ASSERT_TRUE(waitRethrow(prefs().setString("later", "x")));
  EXPECT_EQ(resolvedHosts().first(), builtIn(0).host);
}

TEST_F(DownloadMirrorsTest, TheAttemptListPutsMirrorsFirstOnlyForABuiltInCanonicalHost) {
  const QString canonical =
      QStringLiteral("https://%1/pkg/quorvex_2.0.0.deb?sig=a%20b#part").arg(builtIn(1).host.toUpper());
  // Differs from the fourth mirror's URL only in the case of the scheme, so it must be recognised
  // as a duplicate.
  const QString legacyDuplicate =
      QStringLiteral("HTTPS://%1/pkg/quorvex_2.0.0.deb?sig=a%20b#part").arg(builtIn(3).host);
  const QList<DownloadAttempt> attempts = waitRethrow(resolver().buildAttemptList(
      canonical, {legacyDuplicate, "https://legacy.example/p.deb", "  ", "https://LEGACY.example/p.deb"}));
  // The canonical URL and the legacy copy are the second and fourth mirror's URLs again.
  ASSERT_EQ(attempts.size(), 6);
  // Only the host is exchanged from one mirror to the next. The path, the escaped %20 in the query
  // and the fragment have to come through unchanged, or a signed URL would no longer match.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(attempts[i].url,
              QStringLiteral("https://%1/pkg/quorvex_2.0.0.deb?sig=a%20b#part").arg(builtIn(i).host));
    EXPECT_EQ(attempts[i].host, builtIn(i).host);
    EXPECT_EQ(attempts[i].sniBypass, builtIn(i).sniBypass);
  }
  // Four legacy entries shrink to this one: the first repeats a mirror, the blank is dropped, and
  // the last two differ only in host case. It is no mirror, so it has no host and no bypass.
  EXPECT_EQ(attempts[5], (DownloadAttempt{"https://legacy.example/p.deb", false, std::nullopt}));

  LogCapture logs;
  // With a canonical host outside the built-in set no mirror is tried: the canonical URL leads,
  // the legacy one follows, and the log says why.
  const QList<DownloadAttempt> plain = waitRethrow(
      resolver().buildAttemptList("https://cdn.example/p.deb", {"https://legacy.example/p.deb"}));
  EXPECT_EQ(plain, (QList<DownloadAttempt>{{"https://cdn.example/p.deb", false, std::nullopt},
                                           {"https://legacy.example/p.deb", false, std::nullopt}}));
  EXPECT_TRUE(logs.contains("canonical host \"cdn.example\" not in built-in mirror set"));

  EXPECT_TRUE(waitRethrow(resolver().buildAttemptList(" ", {})).isEmpty());
}

}  // namespace
}  // namespace quorvex::test
