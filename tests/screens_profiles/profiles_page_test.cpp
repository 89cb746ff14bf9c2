// The profiles page, its cards and the edit sheet as real widgets under the
// offscreen platform, with the services behind their ports recorded: which
// card has which menu for which user, the one batch at a time, and the
// edit sheet's save paths on a fake clock.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "profiles/profile_store_ops.h"
#include "screens/profiles/profile_edit_sheet.h"
#include "screens/profiles/profile_texts.h"
#include "screens/profiles/profiles_page.h"
#include "screens/profiles/text_editor_page.h"
#include "state/state_container.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The tests call the page and the edit sheet directly, while lambdas in the ports log each request
// in the fixture's lists. Sign-in, the managed id and the failures are plain fixture members which
// those lambdas read when they run, so a test can change them between two calls. Refreshes stop at
// a shared gate until a test completes it. Most expectations follow settleEvents or a bounded
// wait, because the work runs in coroutines and finishes on the event loop.
Profile profile(qint64 id, QString label, QString url = {}) {
  Profile p;
  p.id = id;
  p.label = std::move(label);
  p.url = std::move(url);
  // Read from the member, since the parameter was moved from one line earlier. A profile without a
  // URL gets auto update off.
  p.autoUpdate = !p.url.isEmpty();
  p.autoUpdateDuration = std::chrono::minutes(60);
  return p;
}

class ProfileTexts : public TempHomeTest {};

TEST_F(ProfileTexts, AgeCountsWholeDaysPastADay) {
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  // The pairs sit on the edges between units: 59 seconds is still now and 60 is a minute, 29 days
  // are days and 30 are a month. The value for 364 days fits months of 30 days, 364 / 30 = 12
  // rounded down, and 729 days are one short of two years. The negative age puts the time an hour
  // after now, which must not give a negative count.
  const std::pair<qint64, const char*> cases[] = {
      {59, "Just now"},          {60, "1 minute ago"},      {2 * 3600, "2 hours ago"},
      {29 * 86400, "29 days ago"}, {30 * 86400, "1 month ago"}, {364 * 86400, "12 months ago"},
      {365 * 86400, "1 year ago"}, {729 * 86400, "1 year ago"}, {-3600, "Just now"},
  };
  for (const auto& [secondsAgo, expected] : cases)
    EXPECT_EQ(profileAgeText(now.addSecs(-secondsAgo), now), QString::fromUtf8(expected)) << secondsAgo;
}

TEST_F(ProfileTexts, FieldChecks) {
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
  const QString urlEmpty = QStringLiteral("Please input the profile URL");
  const QString urlBad = QStringLiteral("Please input a valid profile URL");
  // No value means the text is accepted. The scheme is matched in lower case only, so HTTPS is
  // refused, and an empty field has its own message.
  const std::pair<const char*, std::optional<QString>> urls[] = {
      {"", urlEmpty},          {"https://sub.example/a", std::nullopt}, {"http://sub.example", std::nullopt},
      {"ftp://sub.example", urlBad}, {"HTTPS://sub.example", urlBad},   {"sub.example", urlBad},
  };
  for (const auto& [text, expected] : urls) EXPECT_EQ(profileUrlError(QString::fromUtf8(text)), expected) << text;

  const QString intervalEmpty = QStringLiteral("Please enter the auto update interval time");
  const QString intervalBad = QStringLiteral("Please input a valid interval time format");
  // The accepted range is 1 to 525600 whole minutes, both ends included; 525600 is 365 days of
  // 1440 minutes. The last entry does not fit 32 bits and must be refused, not wrapped into the
  // range.
  const std::pair<const char*, std::optional<QString>> intervals[] = {
      {"", intervalEmpty},  {"1", std::nullopt},     {"525600", std::nullopt}, {"0", intervalBad},
      {"-5", intervalBad},  {"525601", intervalBad}, {"1.5", intervalBad},     {"99999999999", intervalBad},
  };
  for (const auto& [text, expected] : intervals)
    EXPECT_EQ(profileIntervalError(QString::fromUtf8(text)), expected) << text;
  // A label of blanks counts as no label, so the title falls back to the id.
  EXPECT_EQ(profileDisplayTitle(profile(7, QStringLiteral("   "))), "7");
}

class ProfilesPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
    // Time on this clock moves when a test advances it, which lets the pause before a refresh be
    // checked to the millisecond.
    clock = &FakeClock::install(home.context());
    // Profiles 1 and 3 have a URL and 2 has none, so refreshing everything should reach 1 and 3
    // alone. The tests also pick profiles by position: index 0 is the URL profile 1 and index 1 is
    // the file profile 2.
    state.profilesProvider.set({profile(1, QStringLiteral("Sub"), QStringLiteral("https://sub.example/a")),
                                profile(2, QStringLiteral("Local")),
                                profile(3, QStringLiteral("Other"), QStringLiteral("https://other.example/b"))});
    ports.isSignedIn = [this] { return signedIn; };
    ports.managedProfileId = [this] { return managed; };
    ports.refreshProfile = [this](Profile p) -> QCoro::Task<void> {
      // Logged before the gate, so the list shows which refreshes have started even while none has
      // finished. The failure comes after the gate, when the whole batch is already under way.
      refreshed << p.id;
      co_await gate.task();
      if (p.id == failingId) throw std::runtime_error("server said no");
    };
    ports.showToast = [this](QString text) { toasts << text; };
    ports.showUpdateFailures = [this](QList<std::pair<QString, QString>> rows) { failures = rows; };
    ports.saveProfile = [this](Profile p) -> QCoro::Task<void> {
      saved << p;
      co_return;
    };
    ports.writeProfileFile = [this](Profile p, QByteArray bytes) -> QCoro::Task<Profile> {
      // Logged before the possible failure, so the list counts attempts and not successful writes.
      written << bytes;
      if (writeFails) throw std::runtime_error("the core refused the file");
      co_return p;
    };
    window.resize(900, 700);
    window.show();
  }
  ProfilesPage* page() {
    // The window is the parent and destroys the page if the test does not.
    auto* p = new ProfilesPage(state, ports, &window);
    p->resize(900, 700);
    p->show();
    settleEvents();
    return p;
  }

  TempHome home;
  FakeClock* clock = nullptr;
  StateContainer state;
  ProfilesPagePorts ports;
  // Declared after the state and the ports, so the window and the widgets in it are destroyed
  // while both still exist.
  QWidget window;
  bool signedIn = false;
  std::optional<qint64> managed;
  Completer<void> gate;
  // Matches none of the seeded ids, so refreshes succeed until a test names one.
  qint64 failingId = -1;
  bool writeFails = false;
  QList<qint64> refreshed;
  QStringList toasts;
  QList<std::pair<QString, QString>> failures;
  QList<Profile> saved;
  QList<QByteArray> written;
};

TEST_F(ProfilesPageTest, CardsAndActionsFollowTheProfileTypeAndTheSignIn) {
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<qint64> managed;
    QList<qint64> visible;
    QList<qint64> withMenu;
    QStringList actions;
    bool addButton;
  };
  const Case cases[] = {
      {"signed out: every card with its menu", false, std::nullopt, {1, 2, 3}, {1, 2, 3}, {"sync", "sort"}, true},
      {"signed in: only the managed card, no menu", true, 1, {1}, {}, {"sync"}, false},
      {"signed in before the managed id is known", true, std::nullopt, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signedIn = c.signedIn;
    managed = c.managed;
    // The sign-in values are set before the page is built, and the page is deleted at the end of
    // the case, so each case sees cards made under its own user.
    ProfilesPage* p = page();
    EXPECT_EQ(p->visibleIds(), c.visible);
    QList<qint64> menus;
    for (ProfileCard* card : p->cards())
      if (card->hasMenu()) menus << card->profile().id;
    EXPECT_EQ(menus, c.withMenu);
    QStringList shown;
    for (const QString& name : {QStringLiteral("sync"), QStringLiteral("sort")})
      if (p->action(name)) shown << name;
    EXPECT_EQ(shown, c.actions);
    EXPECT_EQ(p->hasAddButton(), c.addButton);
    // A page without cards must show its empty widget. Of these cases only the signed-in user
    // without a managed id gets there.
    if (c.visible.isEmpty()) {
      EXPECT_TRUE(p->findChild<QWidget*>(QStringLiteral("profilesEmpty")));
    }
    delete p;
  }
  // A file profile has no Sync and no Copy link, also under More.
  EXPECT_EQ(profileCardMenuKeys(profile(1, "a", "https://a.example")),
            (QStringList{"edit", "preview", "sync", "more", "more/override", "more/copyLink", "more/exportFile", "delete"}));
  EXPECT_EQ(profileCardMenuKeys(profile(2, "b")),
            (QStringList{"edit", "preview", "more", "more/override", "more/exportFile", "delete"}));
}

TEST_F(ProfilesPageTest, AnUpdatingCardShowsProgressInPlaceOfItsMenuOnly) {
  ProfilesPage* p = page();
  // The flag belongs to one profile's key, so card 1 must not react. The card is checked with no
  // event pass in between: it has to follow the flag at once, in both directions.
  state.isUpdatingProvider.member(profileUpdatingKey(3)).set(true);
  EXPECT_TRUE(p->cardFor(3)->showsProgress());
  EXPECT_FALSE(p->cardFor(1)->showsProgress());
  state.isUpdatingProvider.member(profileUpdatingKey(3)).set(false);
  EXPECT_FALSE(p->cardFor(3)->showsProgress());
}

TEST_F(ProfilesPageTest, OneBatchAtATimeAndItsFailuresShownTogether) {
  ProfilesPage* p = page();
  failingId = 3;
  // Neither call is awaited. The first stops at the gate and keeps the batch open while the second
  // is made; had the second started its own refreshes, the log would hold 1 and 3 twice.
  auto first = p->refreshAll();
  auto second = p->refreshAll();  // while the first runs: nothing
  settleEvents();
  EXPECT_EQ(refreshed, (QList<qint64>{1, 3}));  // the URL profiles, all at once
  EXPECT_TRUE(p->batchRunning());
  EXPECT_TRUE(state.isUpdatingProvider.member(profileUpdatingKey(1)).value());
  gate.complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !p->batchRunning(); }, 2000));
  // The updating flag must also go down for the profile whose refresh threw, or its card would
  // show progress for good.
  EXPECT_FALSE(state.isUpdatingProvider.member(profileUpdatingKey(3)).value());
  // One failure does not end the batch or spoil the other result: profile 1 is missing from the
  // list, and profile 3 appears with its label and the exception's text.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(failures[0].first, "Other");
  EXPECT_EQ(failures[0].second, "server said no");
  refreshed.clear();
  // The gate stays completed, so this batch is not held up.
  auto third = p->refreshAll();  // the batch is over: a new one runs
  settleEvents();
  EXPECT_EQ(refreshed, (QList<qint64>{1, 3}));
}

TEST_F(ProfilesPageTest, SignedInOnlyTheManagedProfileIsRefreshed) {
  signedIn = true;
  // Opened in advance, so a refresh that is let through runs to its end without a further step.
  gate.complete();
  // The call is for profile 1 each time and only the managed id varies: unknown and 3 both block
  // it, 1 lets it through.
  for (const auto& [managedId, expected] :
       std::vector<std::pair<std::optional<qint64>, QList<qint64>>>{{std::nullopt, {}}, {3, {}}, {1, {1}}}) {
    managed = managedId;
    refreshed.clear();
    auto running = refreshOneProfile(&state, ports, state.profilesProvider.value()[0]);
    settleEvents();
    EXPECT_EQ(refreshed, expected);
  }
}

// Adds the edit sheet and its dialogs to the page fixture. The closed flag is set by the sheet's
// request and is not reset by sheet(), so a test that opens several sheets clears it itself when
// it needs to.
class ProfileEditTest : public ProfilesPageTest {
 protected:
  ProfileEditSheet* sheet(Profile p) {
    auto* s = new ProfileEditSheet(std::move(p), ports, &window);
    s->resize(600, 600);
    s->show();
    QObject::connect(s, &ProfileEditSheet::closeRequested, [this] { closed = true; });
    settleEvents();
    return s;
  }
  // Waits for the dialog, because a save reaches its question on a later pass of the loop. A
  // failed ASSERT here leaves this helper only; the calling test goes on.
  void answerTip(bool confirm) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog(&window) != nullptr; }, 2000));
    QPushButton* button = dialogButton(&window, confirm ? QStringLiteral("Confirm") : QStringLiteral("Cancel"));
    ASSERT_NE(button, nullptr);
    button->click();
    settleEvents();
  }
  bool closed = false;
};

TEST_F(ProfileEditTest, AChangedAddressClosesAtOnceAndRefreshesAfterThePause) {
  gate.complete();
  ProfileEditSheet* s = sheet(state.profilesProvider.value()[0]);
  s->urlField()->setText(QStringLiteral("https://moved.example/a"));
  auto saving = s->save();
  settleEvents();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(saved.isEmpty());
  // The two steps enclose a pause of 300 ms: after 299 nothing has been refreshed, and one more
  // millisecond starts it.
  clock->advance(299ms);
  settleEvents();
  EXPECT_TRUE(refreshed.isEmpty());
  clock->advance(1ms);
  settleEvents();
  EXPECT_EQ(refreshed, QList<qint64>{1});
}

TEST_F(ProfileEditTest, InvalidFieldsOrASignedInUserSaveNothing) {
  ProfileEditSheet* s = sheet(state.profilesProvider.value()[0]);
  // One sheet is saved three times: the interval 0 stops at the field check, the signed-in user is
  // refused, and the third save goes through with the same fields once the user is signed out.
  s->intervalField()->setText(QStringLiteral("0"));
  auto first = s->save();
  settleEvents();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(s->intervalField()->errorText().isEmpty());
  s->intervalField()->setText(QStringLiteral("30"));
  signedIn = true;
  auto second = s->save();
  settleEvents();
  EXPECT_FALSE(closed);
  // Exactly one toast, so the invalid interval before it was reported at the field and not by a
  // toast.
  EXPECT_EQ(toasts, QStringList{localizedMessage(QStringLiteral("Line configurations are managed by the server "
                                                                "automatically and cannot be edited by hand"),
                                                 QStringLiteral("profileManagedEditRefused"))});
  signedIn = false;
  auto third = s->save();
  settleEvents();
  EXPECT_TRUE(closed);
  // A single entry for three saves shows that the two refused ones stored nothing. Its 30 minutes
  // come from the field and replace the seeded 60.
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0].autoUpdateDuration, std::chrono::minutes(30));
}

TEST_F(ProfileEditTest, APendingFileAsksAboutAutoUpdateAndAFailedWriteKeepsTheSheet) {
  // Set before sheet() is called, because the sheet receives the ports in its constructor.
  ports.pickProfileFile = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("proxies: []\n"); };
  writeFails = true;
  ProfileEditSheet* s = sheet(state.profilesProvider.value()[0]);
  auto picking = s->upload();
  settleEvents();
  ASSERT_TRUE(s->hasPendingFile());
  auto saving = s->save();
  answerTip(true);  // turn auto update off
  ASSERT_EQ(written, QList<QByteArray>{"proxies: []\n"});
  // The refusal is told and the sheet stays with its text pending.
  ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog(&window) != nullptr; }, 2000));
  // This second dialog is the refusal, and confirming it just dismisses it.
  answerTip(true);
  EXPECT_FALSE(closed);
  // The file is written before the profile is saved, so a refused file leaves the stored profile
  // as it was.
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_TRUE(s->hasPendingFile());

  writeFails = false;
  // The retry asks about auto update again, since the answer given before the failed write is not
  // kept.
  auto retry = s->save();
  answerTip(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
  ASSERT_EQ(saved.size(), 1);
  EXPECT_FALSE(saved[0].autoUpdate);
}

TEST_F(ProfileEditTest, AFileProfileWithAReplacedFileIsNeverAskedAboutAutoUpdate) {
  ports.pickProfileFile = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("rules: []\n"); };
  ProfileEditSheet* s = sheet(state.profilesProvider.value()[1]);
  // A profile without a URL has no address field, so callers must expect null here.
  EXPECT_EQ(s->urlField(), nullptr);
  auto picking = s->upload();
  settleEvents();
  auto saving = s->save();
  // No dialog is answered in this test. If the sheet asked a question, the save would wait for it
  // and this wait would run out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
  EXPECT_EQ(topDialog(&window), nullptr);
  EXPECT_EQ(written, QList<QByteArray>{"rules: []\n"});
  ASSERT_EQ(saved.size(), 1);
}

TEST_F(ProfileEditTest, TheStoredTextOpensInTheEditorAndItsSavedTextBecomesThePendingFile) {
  QHash<qint64, QByteArray> stored{{2, "rules: []\n"}};
  QList<QWidget*> pushed;
  ports.readProfileText = [&stored](qint64 id) -> QCoro::Task<std::optional<QByteArray>> {
    if (!stored.contains(id)) co_return std::nullopt;
    co_return stored.value(id);
  };
  ports.pushPage = [&pushed](QWidget* page) { pushed << page; };

  // No stored text: nothing opens and nothing is created.
  ProfileEditSheet* without = sheet(state.profilesProvider.value()[0]);
  auto missing = without->editFile();
  settleEvents();
  EXPECT_TRUE(pushed.isEmpty());
  EXPECT_EQ(toasts.size(), 1);
  EXPECT_FALSE(without->hasPendingFile());

  ProfileEditSheet* with = sheet(state.profilesProvider.value()[1]);
  auto opening = with->editFile();
  settleEvents();
  ASSERT_EQ(pushed.size(), 1);
  auto* editor = qobject_cast<TextEditorPage*>(pushed[0]);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->editor()->text(), "rules: []\n");
  EXPECT_FALSE(editor->readOnly());
  editor->editor()->replaceAllText(QStringLiteral("rules:\n  - MATCH,DIRECT\n"));
  // The button is normally updated after a pause in typing. Updating it directly matters here,
  // because a click on a disabled button does nothing.
  editor->refreshSaveButton();
  editor->saveButton()->click();
  settleEvents();
  ASSERT_TRUE(with->hasPendingFile());
  auto saving = with->save();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
  EXPECT_EQ(written, QList<QByteArray>{"rules:\n  - MATCH,DIRECT\n"});
  // The port above only records the pushed page, so the test has to destroy it.
  delete editor;
}

TEST_F(ProfileEditTest, TextTheYamlReaderRefusesIsToldWithItsMessageAndKeptPending) {
  // The real reader is used for the check, so the messages below are the ones it gives.
  ports.checkProfileText = [](QByteArray bytes) { return profileTextReadError(std::move(bytes)); };
  struct Case {
    const char* name;
    QByteArray text;
    const char* told;  // a piece of the tip's text; none: the text is stored
  } cases[] = {
      {"a broken mapping", "proxies: [\n  - a\nrules: x\n", "line"},
      {"a plain text", "just words\n", "not a configuration"},
      {"a configuration", "rules: []\n", nullptr},
  };
  for (const Case& c : cases) {
    closed = false;
    written.clear();
    // The lambda below keeps its own copy of the bytes, so a later case cannot change what this
    // sheet picks.
    const QByteArray text = c.text;
    ports.pickProfileFile = [text]() -> QCoro::Task<std::optional<QByteArray>> { co_return text; };
    ProfileEditSheet* s = sheet(state.profilesProvider.value()[1]);
    auto picking = s->upload();
    settleEvents();
    auto saving = s->save();
    if (!c.told) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000)) << c.name;
      EXPECT_EQ(written, QList<QByteArray>{text}) << c.name;
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog(&window) != nullptr; }, 2000)) << c.name;
    QString shown;
    // The message may sit in a label or in a text box of the tip, so the text of both is gathered
    // before searching.
    for (QLabel* label : topDialog(&window)->findChildren<QLabel*>()) shown += label->text() + u'\n';
    for (QTextEdit* box : topDialog(&window)->findChildren<QTextEdit*>()) shown += box->toPlainText() + u'\n';
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.told), Qt::CaseInsensitive)) << c.name << ": " << shown.toStdString();
    answerTip(true);
    // The core never saw it, and the sheet keeps the text.
    EXPECT_TRUE(written.isEmpty()) << c.name;
    EXPECT_FALSE(closed) << c.name;
    EXPECT_TRUE(s->hasPendingFile()) << c.name;
    // Removed before the next case opens its own sheet. The case that is stored skips this line
    // and leaves its sheet to the window.
    delete s;
  }
}

}  // namespace
}  // namespace quorvex::test
