// The in-app messages: the answer's reading rules, the first fetch 3 s after
// the start, the revision notices, the 60 s cool-down after a failed answer,
// read marks kept in the real preferences file and moved with the account,
// a failed store write said in the log, and the stop at sign-out.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "account/account_scope.h"
#include "account/scope_switch.h"
#include "foundation/app_context.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/file_system_error.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/support_services.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// The service's web host and one download host the build names.
const LinkHosts kHosts{{"quorvex.example", "dl.quorvex.example"}, false};

TEST(AppMessageParseTest, EachEntryIsKeptOrDroppedByItsOwnFields) {
  const Json data = Json::parse(R"json([
    {"id": "12", "title": "text id", "is_pinned": " Yes ", "is_force_popup": 2},
    {"id": 0, "title": "zero id"},
    {"id": "abc", "title": "text that is no number"},
    {"title": "no id"},
    "a string element",
    {"id": 12, "title": "repeated id"},
    {"id": 13, "level": "", "is_pinned": "no", "is_force_popup": null, "action_url": "javascript:alert(1)"},
    {"id": 14, "level": "Security", "is_pinned": true, "action_url": "https://quorvex.example/a", "expire_at": "99"},
    {"id": 15, "action_url": "file:///etc/passwd", "is_pinned": 0}
  ])json");
  const QList<AppMessage> read = parseAppMessages(data, kHosts);
  // Nine entries give four messages. The text "12" reads as the number 12; id 0, "abc", the
  // missing id and the bare string are dropped, and so is the second 12. That leaves 12, 13, 14
  // and 15 in the order of the answer. The assertion stops the test before the indexing below
  // could run past the end.
  ASSERT_EQ(read.size(), 4);
  EXPECT_EQ(read[0].id, 12);
  EXPECT_EQ(read[0].title, "text id") << "the first of a repeated id stays";
  // Flags are read loosely: " Yes " with its spaces and capital and the number 2 count as true,
  // while "no", null and 0 in the later entries count as false.
  EXPECT_TRUE(read[0].isPinned && read[0].isForcePopup);
  EXPECT_EQ(read[1].id, 13);
  EXPECT_EQ(read[1].level, "info") << "an empty level";
  EXPECT_FALSE(read[1].isPinned || read[1].isForcePopup);
  // A refused link blanks the field and keeps the message.
  EXPECT_TRUE(read[1].actionUrl.isEmpty()) << "never a non-web action";
  EXPECT_EQ(read[2].level, "Security") << "unchanged";
  EXPECT_TRUE(read[2].isPinned);
  EXPECT_EQ(read[2].actionUrl, "https://quorvex.example/a");
  EXPECT_EQ(read[2].expireAt, 99);
  EXPECT_TRUE(read[3].actionUrl.isEmpty());
  EXPECT_FALSE(read[3].isPinned);

  EXPECT_TRUE(parseAppMessages(Json::parse(R"({"id": 1})"), kHosts).isEmpty()) << "not a list";
  Json longTitle = Json::array({{{"id", 1}, {"title", std::string(10000, 'x')}}});
  EXPECT_LE(parseAppMessages(longTitle, kHosts).value(0).title.size(), 200) << "bounded";
}

// Links a hostile or broken answer may carry: only https on the service's
// own hosts becomes a button; the rest is logged without its query.
TEST(AppMessageParseTest, ActionLinksOpenOnlyOnTheServicesHostsOverHttps) {
  // Each row is a link and whether it survives parsing. Host names compare without regard to case,
  // but must match a listed host as a whole: one that merely begins with the service's name is
  // refused. What stands before an @ is user info, so the host is what follows it. A port that the
  // host list does not name is refused as well.
  struct Case {
    const char* url;
    bool kept;
  } cases[] = {
      {"https://quorvex.example/notice/7?from=app", true},
      {"https://QUORVEX.example/a#part", true},
      {"https://dl.quorvex.example/linux/latest", true},
      {"http://evil.example/phish", false},
      {"http://quorvex.example/a", false},
      {"https://www.quorvex.com@evil.example/login", false},
      {"https://user:pw@quorvex.example/a", false},
      {"HTTP://127.0.0.1:631/admin", false},
      {"https://127.0.0.1/admin", false},
      {"https://[::1]/admin", false},
      {"https://192.168.1.1/", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://localhost/x", false},
      {"https://quorvex.example:8443/a", false},
      {"https://quorvex.example.evil.example/a", false},
      {"https://evil.example/?next=https://quorvex.example/", false},
      {"javascript:alert(1)", false},
      {"//quorvex.example/a", false},
  };
  LogCapture logs;
  for (const Case& c : cases) {
    Json entry{{"id", 5}, {"action_url", c.url}};
    const QList<AppMessage> read = parseAppMessages(Json::array({entry}), kHosts);
    // The entry itself has to survive whatever its link is; the index below relies on it.
    ASSERT_EQ(read.size(), 1) << c.url;
    EXPECT_EQ(!read[0].actionUrl.isEmpty(), c.kept) << c.url;
    // The parser and hasOpenableAction() must agree on every row, or a button could show without a
    // usable link.
    EXPECT_EQ(hasOpenableAction(read[0]), c.kept) << c.url;
  }
  EXPECT_TRUE(logs.contains("action link refused")) << logs.lines().join("\n").toStdString();
  // One row carries "next=" in its query, so finding that text in the log would mean the query had
  // been written out.
  EXPECT_FALSE(logs.contains("next=")) << "logged without the query";
  // A local run's service double on loopback is the one loopback host allowed.
  const LinkHosts local{{"127.0.0.2:18443"}, true};
  // The list entry includes its port, and the match is on that exact host and port: the same port
  // on the neighbouring loopback address is refused, even with the local flag set.
  const Json onLoopback = Json::array({Json{{"id", 6}, {"action_url", "https://127.0.0.2:18443/user"}},
                                       Json{{"id", 7}, {"action_url", "https://127.0.0.3:18443/user"}}});
  const QList<AppMessage> read = parseAppMessages(onLoopback, local);
  EXPECT_EQ(read.value(0).actionUrl, "https://127.0.0.2:18443/user");
  EXPECT_TRUE(read.value(1).actionUrl.isEmpty());
}

TEST(AppMessageParseTest, BidirectionalControlsNeverReachTheScreen) {
  const Json data = Json::array({Json{{"id", 1},
                                      {"title", "\u202Etxt.exe\u202C safe"},
                                      {"content", "a\u2066b\u2069c\u202Ad\u202Be\u202Df"},
                                      {"action_label", "\u2067go\u2068"}}});
  const AppMessage m = parseAppMessages(data, kHosts).value(0);
  EXPECT_EQ(m.title, "txt.exe safe");
  EXPECT_EQ(m.content, "abcdef");
  EXPECT_EQ(m.actionLabel, "go");
}

class AppMessagesTest : public ::testing::Test {
 public:
  void SetUp() override {
    clock = &FakeClock::install(home.context());
    prefs = &home.context().service<PreferencesStore>();
    // Waits until the store is open, since the tests read and write it directly as well as through
    // the coordinator.
    QCoro::waitFor(prefs->open());
    coordinator.prefs = prefs;
    coordinator.clock = clock;
    // Notes the revision asked for and hands back whatever answer holds at that moment, so a test
    // changes the next reply by assigning answer. Nothing in it suspends, so the reply is ready at
    // once and a test can check the result straight after refreshNow().
    coordinator.fetch = [this](qint64 revision) -> QCoro::Task<AppMessageFetch> {
      requested << revision;
      AppMessageFetch out = answer;
      co_return out;
    };
  }
  // expireAt is in seconds. The default 0 means no expiry: such messages are held, while one
  // second before now is dropped.
  static AppMessage message(qint64 id, qint64 expireAt = 0) {
    AppMessage m;
    m.id = id;
    m.title = QStringLiteral("m%1").arg(id);
    m.expireAt = expireAt;
    return m;
  }

  // Declared first and so destroyed last: the coordinator keeps a pointer to the store that
  // belongs to this home's context.
  TempHome home;
  FakeClock* clock = nullptr;
  PreferencesStore* prefs = nullptr;
  AppMessageCoordinator coordinator;
  // Code 0 is a successful answer, here with no messages and no revision.
  AppMessageFetch answer{0, {}, {}, std::nullopt};
  QList<qint64> requested;
};

TEST_F(AppMessagesTest, TheFirstFetchComesThreeSecondsAfterTheStartAndRevisionsMoveOnlyForward) {
  const qint64 nowS = clock->nowMs() / 1000;
  // Message 2 expired a second ago, so two of the three are held.
  answer.messages = {message(1), message(2, nowS - 1), message(3)};
  answer.revision = 7;
  coordinator.start();
  coordinator.start();  // a second start does nothing
  clock->advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(requested.isEmpty());
  clock->advance(std::chrono::milliseconds(1));
  // The store starts without a revision, so the fetch asks for 0 + 1.
  EXPECT_EQ(requested, QList<qint64>({1}));
  ASSERT_EQ(coordinator.messages.value().size(), 2) << "the expired one is not held";
  EXPECT_EQ(coordinator.unreadCount.value(), 2);
  EXPECT_EQ(prefs->getInt("app_messages_revision_v1"), 7);

  coordinator.onRevisionReceived(7);  // not newer, messages held
  coordinator.onRevisionReceived(5);  // older
  EXPECT_EQ(requested.size(), 1);
  // An answer without a revision leaves the stored one: the refresh's
  // last + 1 still reaches the next real revision.
  answer.revision.reset();
  // 8 is newer than the stored 7, so it is fetched at once. The answer names no revision, which
  // leaves 7 stored, and the refresh below asks for 7 + 1 = 8 again.
  coordinator.onRevisionReceived(8);
  EXPECT_EQ(requested.last(), 8);
  EXPECT_EQ(coordinator.lastRevision(), 7);
  coordinator.refreshNow();
  EXPECT_EQ(requested.last(), 8);

  // An empty list whose own answer names the stored revision is not
  // fetched again and again.
  answer = AppMessageFetch{0, {}, {}, 9};
  // This answer stores revision 9 with an empty list. The announcement of 9 below must then start
  // no fetch, although no messages are held.
  coordinator.refreshNow();
  ASSERT_TRUE(coordinator.messages.value().isEmpty());
  const qsizetype fetches = requested.size();
  coordinator.onRevisionReceived(9);
  EXPECT_EQ(requested.size(), fetches);
  answer = AppMessageFetch{0, {}, {message(1), message(3)}, 10};
  // A second announced fetch within the minute waits for its end.
  coordinator.onRevisionReceived(10);
  // The clock has not moved since the fetch announced for revision 8, so the whole interval is
  // still ahead. The refreshNow() calls in between did not have to wait for it.
  EXPECT_EQ(requested.size(), fetches);
  clock->advance(RevisionGate::kAnnouncedFetchInterval);
  EXPECT_EQ(requested.last(), 10);

  coordinator.markRead(3);
  // Marking the same id twice must neither lower the count again nor store the id twice.
  coordinator.markRead(3);
  EXPECT_EQ(coordinator.unreadCount.value(), 1);
  EXPECT_EQ(prefs->getStringList("app_messages_read_ids_v1"), QStringList({"3"}));
}

TEST_F(AppMessagesTest, AFailedAnswerKeepsTheListAndCoolsDownSixtySeconds) {
  answer.messages = {message(1)};
  coordinator.start();
  clock->advance(std::chrono::seconds(3));
  ASSERT_EQ(coordinator.messages.value().size(), 1);

  // A code other than 0 is a failed answer; its empty list must not replace the held one.
  answer = AppMessageFetch{500, QStringLiteral("busy"), {}, std::nullopt};
  coordinator.refreshNow();
  EXPECT_EQ(requested.size(), 2);
  EXPECT_EQ(coordinator.messages.value().size(), 1) << "the last list stays";
  // An announced revision does not break the cool-down, however new it is, and neither does the
  // manual refresh 59,999 ms after the failure.
  coordinator.onRevisionReceived(100);
  clock->advance(std::chrono::milliseconds(59999));
  coordinator.refreshNow();
  EXPECT_EQ(requested.size(), 2) << "cooling down";
  clock->advance(std::chrono::milliseconds(1));
  // Set only after the last millisecond has passed: a fetch started by the clock itself would have
  // met the 500 again. The unread count of 2 therefore shows that the third request was the
  // refresh below.
  answer = AppMessageFetch{0, {}, {message(1), message(2)}, 9};
  coordinator.refreshNow();
  EXPECT_EQ(requested.size(), 3);
  EXPECT_EQ(coordinator.unreadCount.value(), 2);
}

TEST_F(AppMessagesTest, SignOutEmptiesTheListAndAnAnswerInFlightIsDropped) {
  answer.messages = {message(1)};
  coordinator.start();
  clock->advance(std::chrono::seconds(3));
  coordinator.markRead(1);
  ASSERT_EQ(coordinator.messages.value().size(), 1);

  // The next answer is still on its way at the sign-out.
  coordinator.fetch = [&](qint64) -> QCoro::Task<AppMessageFetch> {
    // Sleeps on the fake clock, so the fetch stays suspended until the test moves the time on.
    co_await clock->sleep(std::chrono::seconds(5));
    co_return AppMessageFetch{0, {}, {message(1), message(2)}, 3};
  };
  coordinator.refreshNow();
  coordinator.stop();
  EXPECT_TRUE(coordinator.messages.value().isEmpty());
  EXPECT_EQ(coordinator.unreadCount.value(), 0);
  // Lets the sleeping fetch finish after stop(). It brings two messages, so a list that took the
  // late answer would no longer be empty.
  clock->advance(std::chrono::seconds(5));
  EXPECT_TRUE(coordinator.messages.value().isEmpty()) << "the late answer does not fill the list";
  EXPECT_TRUE(coordinator.isRead(1)) << "read marks stay for the next session";
}

TEST_F(AppMessagesTest, MarkAllReadCoversTheHeldListAndStoresOnce) {
  answer.messages = {message(1), message(2), message(3)};
  coordinator.start();
  clock->advance(std::chrono::seconds(3));
  coordinator.markRead(2);
  int publications = 0;
  // Subscribed after markRead(2), so the one publication counted is that of markAllRead(): the
  // count goes from 2 to 0 in one step, not by way of 1.
  coordinator.unreadCount.subscribe([&](int) { ++publications; });
  coordinator.markAllRead();
  EXPECT_EQ(coordinator.unreadCount.value(), 0);
  EXPECT_EQ(publications, 1);
  // The ids are stored as 1, 2, 3 although 2 was marked first.
  EXPECT_EQ(prefs->getStringList("app_messages_read_ids_v1"), QStringList({"1", "2", "3"}));
  coordinator.markAllRead();
  EXPECT_EQ(publications, 1) << "nothing new: no publication";
}

// A write the preferences file refuses: the revision and the read marks
// stay in memory, and the log says which save failed.
TEST_F(AppMessagesTest, AFailedStoreWriteIsLogged) {
  struct RefusingPreferences : FileOps {
    void rename(const QString& from, const QString& to) override {
      // Refuses just the step that puts the preferences file in its place; other renames go
      // through, so the rest of the home keeps working.
      if (to.endsWith(QStringLiteral("shared_preferences.json"))) throwErrno(QStringLiteral("rename refused"), to, EIO);
      FileOps::rename(from, to);
    }
  };
  LogCapture logs;
  // Set before start(), so the first save after the fetch already meets the refusal.
  home.context().service<FileOpsService>().setOps(std::make_shared<RefusingPreferences>());
  answer = AppMessageFetch{0, {}, {message(1)}, 4};
  coordinator.start();
  clock->advance(std::chrono::seconds(3));
  // The save may fail after advance() has returned, so the log is polled. The two saves have
  // different texts, which tells the revision's failure from that of the read marks.
  ASSERT_TRUE(eventually([&] { return logs.contains("[AppMessageCoordinator] save revision failed: "); }))
      << "the revision's failed save";
  // The failed save must not undo the fetch: the revision and the list are in use although neither
  // reached the file.
  EXPECT_EQ(coordinator.lastRevision(), 4);
  EXPECT_EQ(coordinator.messages.value().size(), 1);
  coordinator.markRead(1);
  ASSERT_TRUE(eventually([&] { return logs.contains("[AppMessageCoordinator] save ids failed: "); }))
      << "the read marks' failed save";
  EXPECT_TRUE(coordinator.isRead(1));
  // Puts the ordinary file operations back, so that writes during teardown are not refused.
  home.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
}

// Two accounts on one machine: each keeps its own read marks through the
// account-scope switch of the sign-in; marks from before they were kept
// per account stay with the account that was signed in when they were read.
TEST_F(AppMessagesTest, EachAccountKeepsItsOwnReadMarks) {
  const QString a = QStringLiteral("anna@quorvex.test");
  const QString b = QStringLiteral("bert@quorvex.test");
  AccountScopeSwitch scopes(home.context(), ScopeSwitchPorts{});
  answer.messages = {message(1), message(2), message(3)};
  // One sign-in from start to stop, returning the ids that show as read. The scope is switched
  // while the coordinator is stopped, so that start() finds the marks of the new account.
  const auto session = [&](const QString& email, std::optional<QString> previous, QList<qint64> reads) {
    QCoro::waitFor(scopes.switchAccountScope(email, previous, false));
    coordinator.start();
    clock->advance(std::chrono::seconds(3));
    for (qint64 id : reads) coordinator.markRead(id);
    QSet<qint64> read;
    // Collected before stop(), which empties the list this loop walks.
    for (const AppMessage& m : coordinator.messages.value())
      if (coordinator.isRead(m.id)) read << m.id;
    coordinator.stop();
    return read;
  };
  // Marks a device-wide store held before: A was the one signed in.
  QCoro::waitFor(prefs->setStringList("app_messages_read_ids_v1", {"1"}));
  // 1 comes from the device-wide marks, which pass to A as no earlier account is named; 2 is
  // marked in this session.
  EXPECT_EQ(session(a, std::nullopt, {2}), (QSet<qint64>{1, 2}));
  EXPECT_EQ(session(b, a, {}), QSet<qint64>{}) << "B sees none of A's messages as read";
  EXPECT_EQ(coordinator.unreadCount.value(), 0);
  // The same account signs in again, so its marks stay where they are and 3 is added.
  EXPECT_EQ(session(b, b, {3}), QSet<qint64>{3});
  EXPECT_EQ(session(a, b, {}), (QSet<qint64>{1, 2})) << "A's marks came back";
  EXPECT_EQ(session(b, a, {}), QSet<qint64>{3});

  // What the file holds, read back by a fresh store as the next start does.
  PreferencesStore reread(home.context());
  QCoro::waitFor(reread.open());
  // The signed-in account's marks lie under the plain key, and those of an account that is away
  // under the key with its scope appended. B came last, so the plain key holds 3 and A's 1 and 2
  // wait under A's key.
  EXPECT_EQ(reread.getStringList("app_messages_read_ids_v1"), QStringList{"3"});
  EXPECT_EQ(reread.getStringList("app_messages_read_ids_v1." + accountScopeKey(a)), (QStringList{"1", "2"}));
}

TEST_F(AppMessagesTest, AForcedMessagePopsUpOnceReadOrNotAndNeverWhenExpired) {
  const qint64 nowS = clock->nowMs() / 1000;
  AppMessage expired = message(1, nowS - 1);
  AppMessage readForced = message(2);
  AppMessage second = message(3);
  AppMessage plain = message(4);
  for (AppMessage* m : {&expired, &readForced, &second}) m->isForcePopup = true;
  EXPECT_FALSE(coordinator.pendingForcePopup()) << "stopped";
  // The plain message comes first and the expired one second, so the search has to pass over both
  // before it reaches 2.
  answer.messages = {plain, expired, readForced, second};
  coordinator.start();
  clock->advance(std::chrono::seconds(3));
  // Being read and having popped up are separate marks: reading 2 in the list does not cancel its
  // popup.
  coordinator.markRead(2);
  ASSERT_TRUE(coordinator.pendingForcePopup());
  EXPECT_EQ(coordinator.pendingForcePopup()->id, 2) << "read in the list, never popped up";
  coordinator.markPopupShown(2);
  EXPECT_EQ(coordinator.pendingForcePopup()->id, 3);
  int publications = 0;
  coordinator.unreadCount.subscribe([&](int) { ++publications; });
  // Showing 3 also marks it read, so the unread count falls from 2 to 1 and is published once. The
  // second call finds both marks set.
  coordinator.markPopupShown(3);
  coordinator.markPopupShown(3);
  EXPECT_EQ(publications, 1) << "a repeat changes nothing";
  EXPECT_TRUE(coordinator.isRead(3)) << "shown counts as read";
  EXPECT_FALSE(coordinator.pendingForcePopup());
  // Shown popups have a key of their own, apart from the read ids.
  EXPECT_EQ(prefs->getStringList("app_messages_popup_shown_ids_v1"), QStringList({"2", "3"}));

  // The next launch: the marks come back from the file.
  coordinator.stop();
  AppMessageCoordinator next;
  next.prefs = prefs;
  next.clock = clock;
  // The same fetch gives the same answer, so a popup missing below can only be due to the stored
  // marks.
  next.fetch = coordinator.fetch;
  next.start();
  clock->advance(std::chrono::seconds(3));
  // Makes sure that the messages arrived; with an empty list the check below would prove nothing.
  ASSERT_EQ(next.messages.value().size(), 3);
  EXPECT_FALSE(next.pendingForcePopup());
}

TEST(AppMessageActionTest, OnlyAWebAddressWithAHostIsOpenable) {
  struct Case {
    const char* url;
    bool openable;
  };
  // The link is set directly and not parsed, so no host list applies here: the check looks at the
  // address alone. The scheme may be in capitals, but it must be https, with a host and without
  // user info.
  for (const Case& c : {Case{"", false}, Case{"https://quorvex.example/a", true}, Case{"HTTPS://quorvex.example", true},
                        Case{"http://quorvex.example", false}, Case{"ftp://quorvex.example", false},
                        Case{"https://u@quorvex.example/a", false},
                        Case{"https://", false}, Case{"javascript:alert(1)", false}}) {
    AppMessage m;
    m.actionUrl = QString::fromLatin1(c.url);
    EXPECT_EQ(hasOpenableAction(m), c.openable) << c.url;
  }
}

}  // namespace
}  // namespace quorvex::test
