// The customer-service chat's and in-app messages' services in their
// starting state.
#include "support/support_services.h"

#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "foundation/app_context.h"
#include "support/fake_clock.h"
#include "support/starting_state.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Checks that the support services start out empty and closed, then drives the chat manager, the
// warm restore answer and the contact address list. The manager tests join a recording surface in
// place of a window, call open, show, hide or dispose, and read the manager's flags together with
// the recorded calls. The idle test also moves a fake clock, and the web site test replaces the
// browser step with a coroutine that counts its calls.
TEST(SupportServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  expectStartingStates(context, {
      {"SupportChatManager",
       [](AppContext& c) {
         auto& o = c.service<SupportChatManager>();
         EXPECT_FALSE(o.visible || o.disposing);
         EXPECT_TRUE(o.temporaryFiles.isEmpty());
       }},
      {"SupportChatHost",
       [](AppContext& c) {
         auto& h = c.service<SupportChatHost>();
         EXPECT_EQ(h.unreadCount.value(), 0);
         EXPECT_FALSE(h.latestPreview.value().has_value());
         EXPECT_FALSE(h.panelOpen.value());
         EXPECT_EQ(h.panelState.value(), SupportPanelLoadState::loading);
         EXPECT_EQ(h.panelSize, QSize(400, 560));
         EXPECT_FALSE(h.ready || h.lifecycleObserver);
         EXPECT_EQ(h.generation + h.rebuildAttempts + h.pullAttempts, 0);
         EXPECT_TRUE(h.pushedIdentity.isEmpty());
         EXPECT_EQ(h.life.mode, SupportLifeMode::closed);
         EXPECT_EQ(h.life.generation, 0);
         EXPECT_FALSE(h.life.resetIssued || h.life.shown);
       }},
      {"AppMessageCoordinator",
       [](AppContext& c) {
         auto& m = c.service<AppMessageCoordinator>();
         EXPECT_TRUE(m.messages.value().isEmpty());
         EXPECT_EQ(m.unreadCount.value(), 0);
         EXPECT_FALSE(m.started || m.fetchInFlight.value());
         EXPECT_TRUE(m.readIds.isEmpty() && m.popupShownIds.isEmpty());
       }},
  });
}

// A chat surface that records what the manager asks of it.
struct RecordedSurface {
  // Kept in call order, so a test can tell a page inserted anew from one that was merely rebuilt.
  QStringList calls;
  bool failInsert = false;
  ChatOverlaySurface surface() {
    // The three callbacks hold this object's address, so it has to stay in place while the manager
    // can still call them.
    return {[this] {
              // The call is noted before the throw, so a failed insert is recorded as well.
              calls << "insert";
              if (failInsert) throw std::runtime_error("no window");
            },
            [this] { calls << "rebuild"; }, [this] { calls << "remove"; }};
  }
};

TEST(SupportChatManagerTest, AHiddenPageStaysFor899SecondsAndGoesAt900) {
  TempHome home;
  // The clock moves only through advance, which lets the test stand exactly on either side of the
  // 900 second limit without waiting.
  FakeClock& clock = FakeClock::install(home.context());
  SupportChatManager manager;
  RecordedSurface recorded;
  manager.surface = recorded.surface();
  // A real file is listed as temporary, so the disposal can be seen to delete it from disk and not
  // just to forget its name.
  const QString scratch = home.root() + "/chat-page.html";
  QFile file(scratch);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  manager.temporaryFiles << scratch;

  EXPECT_TRUE(QCoro::waitFor(manager.openChat()));
  EXPECT_TRUE(manager.visible && manager.hasEntry());
  manager.hideOverlay();
  clock.advance(std::chrono::seconds(899));
  EXPECT_TRUE(manager.hasEntry()) << "kept at 899 s";
  // Shown again within the span: the same page, the timer off.
  manager.showOverlay();
  // With 899 seconds already gone, a timer left running would take the page away one second later
  // while it is on show.
  EXPECT_FALSE(manager.idleTimerActive());
  // There is a single insert over open, hide and show, which proves that the page kept while
  // hidden was used again.
  EXPECT_EQ(recorded.calls, QStringList({"insert", "rebuild", "rebuild"}));

  manager.hideOverlay();
  clock.advance(std::chrono::seconds(900));
  EXPECT_FALSE(manager.hasEntry() || manager.visible) << "disposed at 900 s hidden";
  // Disposal has three effects that belong together: the surface drops the page, the listed files
  // are deleted, and the list is emptied.
  EXPECT_EQ(recorded.calls.last(), "remove");
  EXPECT_FALSE(QFile::exists(scratch));
  EXPECT_TRUE(manager.temporaryFiles.isEmpty());
  // The next open builds a new page.
  EXPECT_TRUE(QCoro::waitFor(manager.openChat()));
  // After a disposal there is no page to rebuild, so the last call has to be an insert and not a
  // rebuild.
  EXPECT_EQ(recorded.calls.last(), "insert");
}

TEST(SupportChatManagerTest, AShowDuringADisposeIsIgnored) {
  TempHome home;
  SupportChatManager manager;
  RecordedSurface recorded;
  manager.surface = recorded.surface();
  // Puts a page in place first, as the removal callback matters only when there is something to
  // dispose.
  manager.showOverlay();
  // The page's removal shows the chat again (a click in flight).
  manager.surface.remove = [&] { manager.showOverlay(); };
  // The replaced callback records nothing itself, so a show that got through would appear as a
  // second insert. The disposing flag must also be down again afterwards, or later shows would be
  // ignored too.
  manager.dispose();
  EXPECT_FALSE(manager.visible || manager.hasEntry() || manager.disposing);
  EXPECT_EQ(recorded.calls, QStringList({"insert"}));
}

// Where the page cannot be shown the chat goes to the web site; the answer
// is the browser's, so a caller falls back only when that failed too.
TEST(SupportChatManagerTest, APageThatCannotBeShownOpensTheWebSite) {
  TempHome home;
  struct Case {
    const char* name;
    bool surface;
    bool failInsert;
    bool siteOpens;
    bool answer;
    int siteCalls;
  };
  // The site is tried only after an insert that threw. In the last row no surface is joined, so
  // the answer is false with no site call, although the site would have opened.
  const Case cases[] = {
      {"shown", true, false, false, true, 0},
      {"insert throws, site opens", true, true, true, true, 1},
      {"insert throws, site fails", true, true, false, false, 1},
      {"no window joined", false, false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportChatManager manager;
    RecordedSurface recorded;
    recorded.failInsert = c.failInsert;
    if (c.surface) manager.surface = recorded.surface();
    int siteCalls = 0;
    // The captures live in the lambda object and not in the coroutine's frame, so the manager must
    // keep openSite until the task ends. Waiting for openChat below ensures that.
    manager.openSite = [&]() -> QCoro::Task<bool> {
      ++siteCalls;
      const bool opens = c.siteOpens;
      co_return opens;
    };
    EXPECT_EQ(QCoro::waitFor(manager.openChat()), c.answer);
    EXPECT_EQ(siteCalls, c.siteCalls);
    // A failed insert must not leave an entry behind, even when the web site opened and the answer
    // was true.
    EXPECT_EQ(manager.hasEntry(), c.surface && !c.failInsert);
    EXPECT_EQ(manager.visible, manager.hasEntry());
  }
}

TEST(SupportChatManagerTest, AWarmRestoreIsNeverEligibleHere) {
  for (const char* entry : {"login", "slow-init", "fast-start"})
    EXPECT_EQ(restoreWarmSupport(QString::fromLatin1(entry)), WarmRestoreOutcome::platformIneligible) << entry;
}

TEST(ContactFallbackTest, TheAddressesAreOrderedWithoutRepeats) {
  const QString site = "https://quorvex.example";
  const QString page = "https://chat.quorvex.example/page";
  struct Case {
    const char* name;
    QString primary;
    QStringList sites;
    QString chatPage;
    QStringList expected;
  };
  // The order is primary, sites, chat page, with empty strings left out and the first occurrence
  // kept. In the second row the sites are a.example, the primary again and an empty string, which
  // leaves the primary followed by a.example.
  const Case cases[] = {
      {"the chat page alone", page, {}, page, {page}},
      {"primary listed once", site, {"https://a.example", site, ""}, {}, {site, "https://a.example"}},
      {"four", site, {"https://a.example", "https://b.example"}, page, {site, "https://a.example", "https://b.example", page}},
      {"empty primary", "", {"https://a.example"}, {}, {"https://a.example"}},
  };
  for (const Case& c : cases) EXPECT_EQ(contactAddresses(c.primary, c.sites, c.chatPage), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvex::test
