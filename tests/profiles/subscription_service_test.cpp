/*
 * Runs the subscription service against real encrypted files and preferences, with profile rows
 * and the core's apply replaced by lambdas. A fetch, or commitFetchedConfig called directly with a
 * text, restructures and checks the configuration, writes it with a raw copy, saves the row and
 * dispatches an apply; observation_ decides what that apply reports. A reapply starts from the raw
 * copy instead of a request. Tests that end the session in the middle expect no trace of the
 * write, and those that need a restarted client build a second service on the same context and
 * copy the ports over.
 */
#include "profiles/subscription_service.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/file_system_error.h"
#include "platform/app_paths.h"

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <mutex>
#include <vector>
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "profiles/profile_services.h"
#include "profiles/reapply_running_config.h"
#include "profiles_test_support.h"
#include "secure_storage/vault/profile_owner_lock.h"

namespace quorvex {
namespace {

using test::fileNames;
using test::spinUntil;
using test::waitRethrow;

class SubscriptionServiceTest : public test::ServiceDoubleTest {
 protected:
  void SetUp() override {
    ServiceDoubleTest::SetUp();
    // Fixes the language of the messages, which tests compare word for word, such as 会话已切换. A test
    // that wants English loads its own catalog over this one.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    startCore();
    // A reference, so the assignments below reach the service itself. Tests later replace single
    // ports in the same way.
    auto& p = subs().ports();
    p.currentProfile = [this]() -> std::optional<Profile> {
      for (const Profile& profile : list_)
        if (profile.id == current_) return profile;
      return std::nullopt;
    };
    p.saveProfileAndSelectIfNone = [this](Profile profile) -> QCoro::Task<void> {
      // Runs before the row is touched, so a test can end the session after the service decided to
      // save and before the row exists. The save goes on afterwards all the same.
      if (onSaveRow_) onSaveRow_();
      bool replaced = false;
      for (Profile& existing : list_)
        if (existing.id == profile.id) existing = profile, replaced = true;
      if (!replaced) list_.push_back(profile);
      // Selects only when nothing is current, so saving the managed profile again doesn't move the
      // selection.
      if (!current_) current_ = profile.id;
      co_return;
    };
    p.deleteProfile = [this](qint64 id) -> QCoro::Task<void> {
      std::erase_if(list_, [id](const Profile& profile) { return profile.id == id; });
      if (current_ == id) current_.reset();
      co_return;
    };
    p.applyDispatch = [this](QString, SubscriptionPorts::Observe observe) -> QCoro::Task<void> {
      ++dispatches_;
      // Reports from within the dispatch, so the service has its observation before the dispatch
      // ends. The counter goes up whatever is reported, and therefore counts attempts, not
      // successful applies.
      observe(observation_, QStringLiteral("test"));
      co_return;
    };
    p.reapplyDispatch = [this](QString, ApplyObserver observe) -> QCoro::Task<void> {
      ++reapplyDispatches_;
      observe(observation_, QStringLiteral("test"));
      co_return;
    };
    // Making the stored profile current belongs to the apply above.
    p.selectStoredProfile = [this]() -> QCoro::Task<void> {
      // Records the stored pointer instead of changing current_, so a test sees both that the port
      // was called and which profile the preferences named at that moment.
      madeCurrent_ = prefs().getInt(QStringLiteral("client_profile_id"));
      co_return;
    };
  }

  SubscriptionService& subs() { return home_.context().service<SubscriptionService>(); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  QStringList binFiles() {
    QStringList out;
    // Names ending in .raw.bin match as well, so an empty list means that neither the
    // configuration nor its raw copy is left.
    for (const QString& name : fileNames(profilesDir()))
      if (name.endsWith(QStringLiteral(".bin"))) out << name;
    return out;
  }
  // Tests compare this with an earlier reading and not with zero, since requests made while
  // preparing a test are counted too.
  size_t configRequests() { return service_->requests("/client-api/v1/subscription/clash-config").size(); }

  std::vector<Profile> list_;
  std::optional<qint64> current_;
  std::function<void()> onSaveRow_;
  int dispatches_ = 0;
  int reapplyDispatches_ = 0;
  std::optional<qint64> madeCurrent_;
  ApplyObservation observation_ = ApplyObservation::applied;
};

TEST_F(SubscriptionServiceTest, FetchStoresTheManagedProfileEncryptedWithItsUsage) {
  signIn();
  const SubscriptionFetchResult r = waitRethrow(subs().fetchSubscription());
  ASSERT_FALSE(r.error) << r.error->toStdString();
  EXPECT_TRUE(r.confirmed());
  EXPECT_FALSE(r.joined);
  EXPECT_TRUE(r.revision.has_value());
  ASSERT_EQ(list_.size(), 1u);
  const Profile& p = list_.front();
  EXPECT_EQ(p.label, QStringLiteral("Quorvex"));
  EXPECT_FALSE(p.autoUpdate);
  ASSERT_TRUE(p.subscriptionInfo);
  EXPECT_GT(p.subscriptionInfo->total, 0);
  EXPECT_EQ(current_, p.id);
  EXPECT_EQ(subs().profileId(), p.id);
  EXPECT_EQ(prefs().getInt(QStringLiteral("client_profile_id")), p.id);
  EXPECT_TRUE(prefs().getInt(QStringLiteral("client_last_config_refresh")).has_value());
  // The applied baseline is the entry pool the configuration was built with.
  EXPECT_EQ(prefs().getStringList(QStringLiteral("client_entry_server_ips_applied")),
            subs().loadEntryServerIps());
  EXPECT_EQ(r.appliedEntryIps, subs().loadEntryServerIps());

  // Only ciphertext on disk: the node names never appear in the clear.
  const QByteArray stored = test::readBytes(binPath(p.id));
  ASSERT_FALSE(stored.isEmpty());
  EXPECT_FALSE(stored.contains("香港 01"));
  // Shows that the name is missing above because the file is encrypted, and not because nothing
  // usable was stored.
  EXPECT_TRUE(decryptBin(p.id).contains("proxies"));
  EXPECT_FALSE(QFileInfo::exists(yamlPath(p.id)));

  // A second fetch updates the same profile in place.
  const SubscriptionFetchResult again = waitRethrow(subs().fetchSubscription());
  ASSERT_FALSE(again.error);
  EXPECT_EQ(list_.size(), 1u);
  // Both files are named after the profile id. A second fetch under a new id would leave four
  // names here, not two.
  EXPECT_EQ(binFiles(), (QStringList{QStringLiteral("%1.bin").arg(p.id),
                                     QStringLiteral("%1.raw.bin").arg(p.id)}));
  EXPECT_FALSE(test::readBytes(profilesDir() + QStringLiteral("/%1.raw.bin").arg(p.id)).contains("香港 01"));
}

// Which threads wrote lines holding one of `fragments`.
struct LineThreads {
  // A Qt message handler is a plain function pointer and carries no object, so the state has to be
  // static. Only one LineThreads may exist at a time: a second would overwrite fragments and clear
  // the lines seen by the first.
  static inline std::mutex mutex;
  static inline QStringList fragments;
  static inline std::vector<std::pair<QString, QThread*>> seen;
  static inline QtMessageHandler previous = nullptr;
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // fragments is filled before the handler is installed and stays unchanged while it is in
    // place, so the lock guards seen alone. A line holding two of the fragments would be recorded
    // twice.
    for (const QString& fragment : fragments)
      if (text.contains(fragment)) {
        std::lock_guard lock(mutex);
        seen.emplace_back(fragment, QThread::currentThread());
      }
    // The line goes on to the handler that was there before, outside the lock, so a log capture
    // installed earlier still gets it.
    if (previous) previous(type, context, text);
  }
  explicit LineThreads(QStringList wanted) {
    fragments = std::move(wanted);
    seen.clear();
    // Comes last in the constructor, because from here on lines may arrive from other threads and
    // need fragments and seen ready.
    previous = qInstallMessageHandler(&handle);
  }
  // Puts the old handler back. The tests therefore keep the object in a block around the watched
  // work and copy lines() out before the block ends.
  ~LineThreads() { qInstallMessageHandler(previous); }
  std::vector<std::pair<QString, QThread*>> lines() const {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A large subscription takes long to read, clean and write again: a fetch
// and a reapply do it off the caller's thread, which is the interface
// thread in the client.
TEST_F(SubscriptionServiceTest, TheSubscriptionIsRestructuredOffTheCallersThread) {
  signIn();
  waitRethrow(subs().saveEntryServerIps({QStringLiteral("10.1.1.1")}));
  std::vector<std::pair<QString, QThread*>> lines;
  {
    LineThreads threads({QStringLiteral("[phase-b] done")});
    const SubscriptionFetchResult fetched = waitRethrow(subs().fetchSubscription());
    ASSERT_FALSE(fetched.error) << fetched.error->toStdString();
    const std::optional<QString> reapplied =
        waitRethrow(subs().reapplyManagedProfile([](ApplyObservation, const QString&) {}));
    ASSERT_FALSE(reapplied) << reapplied->toStdString();
    lines = threads.lines();
  }
  // One line comes from the fetch and one from the reapply, so a step that logged nothing fails
  // here instead of passing the thread check unseen.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& [line, thread] : lines) EXPECT_NE(thread, QThread::currentThread()) << line.toStdString();
}

// So does the system-only DNS rescue; a text neither step can read shows
// both on their own lines.
TEST_F(SubscriptionServiceTest, TheDnsRescueRunsOffTheCallersThread) {
  waitRethrow(prefs().setBool(QStringLiteral("client_strip_dns_rescue"), true));
  const QString rescueFailed = QStringLiteral("system-only DNS rescue failed");
  const QString restructureFailed = QStringLiteral("restructure failed, returning raw yaml");
  std::vector<std::pair<QString, QThread*>> lines;
  {
    LineThreads threads({rescueFailed, restructureFailed});
    // The list is never closed, so the text isn't valid YAML and both steps have to report. The
    // recorded order also shows that the rescue is tried before the restructuring.
    waitRethrow(subs().commitFetchedConfig(QStringLiteral("proxies: [unclosed\n"), Json()));
    lines = threads.lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, rescueFailed);
  EXPECT_EQ(lines[1].first, restructureFailed);
  for (const auto& [line, thread] : lines) EXPECT_NE(thread, QThread::currentThread()) << line.toStdString();
}

// A pool an earlier version stored unchecked never reaches a configuration.
TEST_F(SubscriptionServiceTest, AStoredEntryPoolKeepsOnlyAddressesAndHostNames) {
  // Written straight to the preferences, past saveEntryServerIps, so the filtering seen below is
  // done by the load. Three of the five entries remain, in their stored order; the shell
  // expression and the host with a path go.
  ASSERT_TRUE(waitRethrow(prefs().setStringList(
      QStringLiteral("client_entry_server_ips"),
      {"10.0.0.9", "$(id)", "2001:db8::9", "e.example/x", "entry.example"})));
  EXPECT_EQ(subs().loadEntryServerIps(), (QStringList{"10.0.0.9", "2001:db8::9", "entry.example"}));
}

TEST_F(SubscriptionServiceTest, ASecondFetchJoinsTheRunningOne) {
  signIn();
  const size_t before = configRequests();
  // A QCoro task starts running when it is called and not when it is awaited. The second call
  // therefore finds the first one in flight, although nothing has been waited for yet.
  auto first = subs().fetchSubscription();
  auto second = subs().fetchSubscription();
  EXPECT_TRUE(subs().fetchInFlight());
  const SubscriptionFetchResult a = waitRethrow(std::move(first));
  const SubscriptionFetchResult b = waitRethrow(std::move(second));
  ASSERT_FALSE(a.error);
  EXPECT_FALSE(a.joined);
  EXPECT_TRUE(b.joined);
  EXPECT_EQ(b.observation, a.observation);
  // The joiner gets the outcome of the running fetch, revision included. The single request and
  // the single dispatch checked below show that no second fetch ran behind it.
  EXPECT_EQ(b.revision, a.revision);
  EXPECT_EQ(configRequests(), before + 1);
  EXPECT_EQ(dispatches_, 1);
  EXPECT_FALSE(subs().fetchInFlight());
  EXPECT_TRUE(logs_->contains(QStringLiteral("[subscription] fetch coalesced — joining in-flight future")));
}

TEST_F(SubscriptionServiceTest, AJoinerOfAFailedFetchGetsTheFailure) {
  // Not signed in: the service refuses, and both callers hear it.
  auto first = subs().fetchSubscription();
  auto second = subs().fetchSubscription();
  const SubscriptionFetchResult a = waitRethrow(std::move(first));
  const SubscriptionFetchResult b = waitRethrow(std::move(second));
  ASSERT_TRUE(a.error);
  EXPECT_EQ(b.error, a.error);
  // joined stays false although this call did wait for the other one. The flag marks only a shared
  // success, so a caller has to look at error first.
  EXPECT_FALSE(b.joined);
  EXPECT_EQ(b.observation, ApplyObservation::notApplied);
  EXPECT_TRUE(binFiles().isEmpty());
}

TEST_F(SubscriptionServiceTest, SignOutAtAnyStepWritesNothingOrRollsBack) {
  signIn();
  struct Case {
    const char* name;
    std::function<void()> arrange;  // before the fetch starts
    std::function<void()> during;   // while it runs
  };
  // Shared between the test and the coroutine that holds the lock, which keeps the lock until
  // complete() is called on it.
  auto held = std::make_shared<Completer<void>>();
  std::optional<QCoro::Task<void>> holding;
  const std::vector<Case> cases = {
      {"during_request", [] {}, [this] { subs().invalidateSession(); }},
      {"waiting_for_owner",
       [&] {
         auto& lock = home_.context().service<ProfileOwnerLock>();
         // Takes the owner lock before the fetch starts, so that the fetch has to queue behind
         // this holder.
         holding.emplace(lock.runAsProfileOwner(
             QStringLiteral("test-hold"), nullptr,
             [held]() -> QCoro::Task<void> { co_await held->task(); }));
       },
       [&] {
         // Waiting for this line ends the session later in the fetch than during_request does. The
         // session must end before held completes, or the fetch could get the lock and finish its
         // write first.
         ASSERT_TRUE(spinUntil([this] { return logs_->contains(QStringLiteral("[diag pre-validate")); }));
         subs().invalidateSession();
         held->complete();
       }},
      {"before_the_row", [this] { onSaveRow_ = [this] { subs().invalidateSession(); }; },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows, the current profile and the hook are cleared so that no case sees what an earlier one
    // left. dispatches_ is not reset, since it has to stay 0 through all the cases.
    list_.clear();
    current_.reset();
    onSaveRow_ = nullptr;
    c.arrange();
    auto fetching = subs().fetchSubscription();
    c.during();
    const SubscriptionFetchResult r = waitRethrow(std::move(fetching));
    EXPECT_EQ(r.error, QStringLiteral("会话已切换"));
    EXPECT_TRUE(binFiles().isEmpty()) << binFiles().join(u' ').toStdString();
    EXPECT_FALSE(prefs().getInt(QStringLiteral("client_profile_id")).has_value());
    EXPECT_FALSE(subs().profileId().has_value());
    // In before_the_row the double still adds the row after the session has ended, so an empty
    // list means that the rollback deleted it again.
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(dispatches_, 0);
  }
  // Waits for the lock holder to finish, so that its coroutine doesn't outlive the test body.
  if (holding) waitRethrow(std::move(*holding));
  onSaveRow_ = nullptr;
}

TEST_F(SubscriptionServiceTest, ARejectedConfigurationKeepsTheOldOne) {
  const SubscriptionFetchResult first =
      waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig("old-node")),
                                             Json{{"upload", 1}, {"download", 2}, {"total", 3}}));
  ASSERT_FALSE(first.error) << first.error->toStdString();
  const qint64 id = *subs().profileId();
  const QByteArray before = decryptBin(id);
  ASSERT_TRUE(before.contains("old-node"));

  // The text remains readable YAML and only a type is unknown, so the refusal comes from checking
  // the configuration and not from parsing it.
  const QString rejected = QString::fromUtf8(test::nodeConfig("new-node"))
                               .replace(QStringLiteral("type: select"), QStringLiteral("type: bogus"));
  const SubscriptionFetchResult second = waitRethrow(subs().commitFetchedConfig(rejected, Json()));
  ASSERT_TRUE(second.error);
  EXPECT_TRUE(second.error->startsWith(QStringLiteral("配置注入失败："))) << second.error->toStdString();
  EXPECT_TRUE(second.error->contains(QStringLiteral("bogus"))) << second.error->toStdString();
  EXPECT_EQ(decryptBin(id), before);
  EXPECT_EQ(subs().profileId(), id);
  // The one dispatch belongs to the first commit; the refused text never got as far as an apply.
  EXPECT_EQ(dispatches_, 1);
}

// An alias bomb the reader refused is not handed to the core as raw text.
TEST_F(SubscriptionServiceTest, ATextTheReaderRefusedKeepsTheOldOneAndNamesTheLimit) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig("old-node")),
                                                      Json()))
                   .error);
  const qint64 id = *subs().profileId();
  const QByteArray before = decryptBin(id);
  QString bomb = QString::fromUtf8(test::nodeConfig("new-node")) +
                 QStringLiteral("l0: &l0 [xxxxxxxxxxxxxxxxxxxxxxxx]\n");
  // Each level names the one below it ten times, so l9 stands for 10 to the power of 9 copies of
  // the text in l0, while the document grows by just nine short lines.
  for (int level = 1; level <= 9; ++level) {
    QStringList refs;
    for (int i = 0; i < 10; ++i) refs << QStringLiteral("*l%1").arg(level - 1);
    bomb += QStringLiteral("l%1: &l%1 [%2]\n").arg(level).arg(refs.join(QStringLiteral(", ")));
  }
  const SubscriptionFetchResult r = waitRethrow(subs().commitFetchedConfig(bomb, Json()));
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->contains(QStringLiteral("expands beyond its size limit")))
      << r.error->toStdString();
  EXPECT_EQ(decryptBin(id), before);
  EXPECT_EQ(dispatches_, 1);
}

TEST_F(SubscriptionServiceTest, EmptyAnswersAreFailures) {
  struct Case {
    const char* name;
    ApiEnvelope envelope;
    QString error;
    int code;
  };
  ApiEnvelope noData;
  noData.code = 0;
  ApiEnvelope noConfig;
  noConfig.code = 0;
  noConfig.data = Json{{"config", ""}};
  ApiEnvelope refused = ApiEnvelope::failure(QStringLiteral("套餐已过期"), 2001);
  // A code of 0 is no proof of success: no_data fails and keeps 0, while an empty configuration
  // under the same code is turned into -1. The 2001 of a refusal is passed through unchanged.
  const std::vector<Case> cases = {{"no_data", noData, QString(), 0},
                                   {"empty_config", noConfig, QStringLiteral("配置内容为空"), -1},
                                   {"refused", refused, QStringLiteral("套餐已过期"), 2001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    subs().ports().getConfig = [e = c.envelope]() -> QCoro::Task<ApiEnvelope> { co_return e; };
    const SubscriptionFetchResult r = waitRethrow(subs().fetchSubscription());
    // For no_data the error is present but its text is empty, so a failure has to be recognised by
    // has_value and not by the text.
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, c.error);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(r.confirmed());
  }
  EXPECT_TRUE(binFiles().isEmpty());
  EXPECT_EQ(dispatches_, 0);
}

// Only a configuration the core took stamps the refresh: one it did not
// take, or whose fate is unknown, is fetched again by the next round.
TEST_F(SubscriptionServiceTest, AnApplyThatDidNotSurelyTakeLeavesTheRefreshStamp) {
  for (ApplyObservation observation : {ApplyObservation::notApplied, ApplyObservation::indeterminate}) {
    SCOPED_TRACE(memberName(observation).toStdString());
    observation_ = observation;
    // The second round commits the same text again and still reaches the apply, because the first
    // round's observation said that the core had not taken it.
    const SubscriptionFetchResult r =
        waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json()));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.observation, observation);
    EXPECT_FALSE(subs().lastRefresh());
    // The download has its own stamp, which is set once the configuration is written. Only the
    // refresh stamp waits for the core.
    EXPECT_TRUE(subs().lastDownloadCommit());
    EXPECT_FALSE(prefs().getInt(QStringLiteral("client_last_config_refresh")).has_value());
  }
}

// The same answer again after the core took it writes and applies nothing;
// after an apply that did not take, or with other text, it does both.
TEST_F(SubscriptionServiceTest, AnUnchangedAnswerTheCoreTookIsNeitherWrittenNorAppliedAgain) {
  struct Case {
    const char* name;
    ApplyObservation first;
    QString second;
    bool rewritten;
  };
  const QString same = QString::fromUtf8(test::nodeConfig());
  const std::vector<Case> cases = {
      {"unchanged, taken", ApplyObservation::applied, same, false},
      {"unchanged, not taken", ApplyObservation::notApplied, same, true},
      {"changed", ApplyObservation::applied, QString::fromUtf8(test::nodeConfig(QStringLiteral("node-b"))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between the cases: the first one ends with this very text taken by the core, so
    // without a new session the next opening commit would itself count as unchanged and notApplied
    // would never be reported.
    subs().invalidateSession();
    observation_ = c.first;
    ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(same, Json())).error);
    const qint64 id = *subs().profileId();
    const QDateTime written = QFileInfo(binPath(id)).lastModified();
    // dispatches_ keeps counting over all cases, so each case compares with the value after its
    // own first commit.
    const int dispatched = dispatches_;
    observation_ = ApplyObservation::applied;
    const SubscriptionFetchResult again = waitRethrow(subs().commitFetchedConfig(c.second, Json()));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.observation, ApplyObservation::applied);
    EXPECT_EQ(*subs().profileId(), id);
    EXPECT_EQ(dispatches_ - dispatched, c.rewritten ? 1 : 0);
    EXPECT_EQ(logs_->contains(QStringLiteral("answer unchanged since the last write")), !c.rewritten);
    // The file time is compared only where nothing may be written. A rewrite can fall into the
    // same clock tick, so an equal time would prove nothing there.
    if (!c.rewritten) {
      EXPECT_EQ(QFileInfo(binPath(id)).lastModified(), written);
    }
    EXPECT_TRUE(subs().lastRefresh());
    // The search for the unchanged line covers everything captured so far, so the first case's
    // line would otherwise be found in the next case.
    logs_->clear();
  }
}

// The real file operations, refusing the next renames onto one file (how
// every write of the preferences ends).
class RefusingRenames : public FileOps {
 public:
  QString target;
  // Counts down with each refused rename. With 1, the next write to target fails and the ones
  // after it succeed, so a commit that goes on can still store its pointer.
  int refusals = 0;
  void rename(const QString& from, const QString& to) override {
    if (to == target && refusals > 0) {
      --refusals;
      throwErrno(QStringLiteral("Cannot rename file to '%1'").arg(to), from, EIO);
    }
    FileOps::rename(from, to);
  }
};

// The write-ahead clear of the applied entry pool cannot be written: a
// first configuration goes on (without it the user cannot connect), an
// update stops and keeps the last good one.
TEST_F(SubscriptionServiceTest, AnUnwritableWriteAheadStopsOnlyAnUpdate) {
  auto ops = std::make_shared<RefusingRenames>();
  // rename compares the full path as text, so target has to be spelled exactly as the preferences
  // store spells it.
  ops->target = waitRethrow(AppPaths::instance().supportDirPath().wait()) + QStringLiteral("/shared_preferences.json");
  home_.context().service<FileOpsService>().setOps(ops);
  const QByteArray config = test::nodeConfig();

  ops->refusals = 1;
  const SubscriptionFetchResult first = waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(config), Json()));
  EXPECT_FALSE(first.error) << first.error->toStdString();
  ASSERT_EQ(list_.size(), 1u);
  const qint64 id = list_.front().id;
  EXPECT_TRUE(QFileInfo::exists(binPath(id)));
  const QByteArray stored = test::readBytes(binPath(id));

  // The first commit used up its refusal, so the update needs one of its own.
  ops->refusals = 1;
  const SubscriptionFetchResult update =
      waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig(QStringLiteral("node-b"))), Json()));
  EXPECT_TRUE(update.error.has_value());
  EXPECT_EQ(test::readBytes(binPath(id)), stored);
  EXPECT_EQ(list_.size(), 1u);
}

TEST_F(SubscriptionServiceTest, AMissingBinMakesTheNextFetchCreateANewProfile) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json())).error);
  const qint64 first = *subs().profileId();
  // Only the file goes; the row and the stored pointer still name the old id. The next commit
  // brings the same text, so this also shows that an unchanged answer is not skipped once its file
  // is missing.
  QFile::remove(binPath(first));
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json())).error);
  EXPECT_NE(*subs().profileId(), first);
  EXPECT_EQ(prefs().getInt(QStringLiteral("client_profile_id")), subs().profileId());
}

TEST_F(SubscriptionServiceTest, AFalseRestartEndsTheFetchAtTheGate) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  bool restarted = false;
  // A core that isn't connected sends the commit to the restart first. The false returned below
  // ends it there, before a file is written.
  subs().ports().coreStatus = [] { return CoreStatus::disconnected; };
  subs().ports().restartStartup = [&restarted](QString reason) -> QCoro::Task<bool> {
    restarted = reason == QStringLiteral("subscription-fetch-gate");
    co_return false;
  };
  const SubscriptionFetchResult r =
      waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json()));
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(r.slowStart);
  EXPECT_EQ(r.error, QStringLiteral("The app is starting slowly; close it and open it again"));
  EXPECT_TRUE(binFiles().isEmpty());
}

TEST_F(SubscriptionServiceTest, ClearRemovesTheManagedProfileOnlyInTheSameSignIn) {
  qint64 authGen = 1;
  subs().ports().authGeneration = [&authGen] { return authGen; };
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json())).error);
  const qint64 id = *subs().profileId();

  // After a restart nothing is in memory; the stored pointer names the profile.
  SubscriptionService fresh(home_.context());
  fresh.ports() = subs().ports();
  // The first reading gives 1 and the next gives 2, so two readings within one clear never match,
  // as if somebody had signed in again in between.
  fresh.ports().authGeneration = [&authGen] { return authGen++; };  // moves during the read
  waitRethrow(fresh.clear());
  EXPECT_TRUE(QFileInfo::exists(binPath(id)));
  EXPECT_TRUE(logs_->contains(QStringLiteral("**不删**")));

  SubscriptionService again(home_.context());
  // This copy has the port that returns authGen without raising it. The readings agree, and the
  // removal goes through.
  again.ports() = subs().ports();
  waitRethrow(again.clear());
  EXPECT_FALSE(QFileInfo::exists(binPath(id)));
  EXPECT_TRUE(list_.empty());
  EXPECT_FALSE(again.stateLoaded());
}

TEST_F(SubscriptionServiceTest, ARollbackStepThatFailsLeavesTheOtherStepsToRun) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(QString::fromUtf8(test::nodeConfig()), Json())).error);
  const qint64 id = *subs().profileId();
  ASSERT_TRUE(QFileInfo::exists(binPath(id)));
  subs().ports().deleteProfile = [](qint64) -> QCoro::Task<void> {
    throw std::runtime_error("database is locked");
    // Never reached, but it makes the lambda a coroutine: the exception is then kept in the task
    // and appears when the task is awaited, not at the call.
    co_return;
  };
  waitRethrow(subs().rollbackWritten(id));
  // The row's failure is named; the file and the stored pointer still went.
  EXPECT_TRUE(logs_->contains(QStringLiteral("rollback step=db_row FAILED id=%1: ").arg(id)));
  EXPECT_TRUE(logs_->contains(QStringLiteral("rollback_partial (writtenId=%1, failed=db_row)").arg(id)));
  EXPECT_FALSE(QFileInfo::exists(binPath(id)));
  EXPECT_FALSE(prefs().getInt(QStringLiteral("client_profile_id")).has_value());
  EXPECT_FALSE(subs().profileId().has_value());
}

// ---- refresh after sign-in ------------------------------------------------

TEST_F(SubscriptionServiceTest, RefreshIfNeededFetchesOnlyAStaleOrMissingConfiguration) {
  signIn();
  ASSERT_FALSE(waitRethrow(subs().fetchSubscription()).error);
  struct Case {
    const char* name;
    std::optional<int> stampAgeHours;  // none: never refreshed
    bool removeBin;
    bool fetches;
    bool madeCurrent;  // by the dispatch without switches, before any fetch
  };
  // The age limit lies between the 23 and 25 hours of the first two cases. bin_missing fetches
  // with a stamp only one hour old, so a missing file outweighs a recent refresh. a_day_old is
  // made current first and fetched afterwards.
  const std::vector<Case> cases = {
      {"fresh", 23, false, false, true},
      {"a_day_old", 25, false, true, true},
      {"never_refreshed", std::nullopt, false, true, false},
      {"bin_missing", 1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 id = *prefs().getInt(QStringLiteral("client_profile_id"));
    if (c.stampAgeHours)
      waitRethrow(prefs().setInt(QStringLiteral("client_last_config_refresh"),
                                 QDateTime::currentMSecsSinceEpoch() - *c.stampAgeHours * 3600000LL));
    else
      waitRethrow(prefs().remove(QStringLiteral("client_last_config_refresh")));
    if (c.removeBin) QFile::remove(binPath(id));
    madeCurrent_.reset();
    const size_t before = configRequests();
    const int dispatched = dispatches_;

    // A restarted client: nothing in memory yet.
    SubscriptionService fresh(home_.context());
    // Copied ports share the captured fixture, so requests, rows and dispatches of the new service
    // land in the same counters.
    fresh.ports() = subs().ports();
    waitRethrow(fresh.refreshIfNeeded());

    EXPECT_EQ(configRequests() - before, c.fetches ? 1u : 0u);
    EXPECT_EQ(dispatches_ - dispatched, c.fetches ? 1 : 0);
    EXPECT_EQ(madeCurrent_, c.madeCurrent ? std::optional<qint64>(id) : std::nullopt);
    if (c.fetches) {
      EXPECT_TRUE(fresh.lastRefresh());
      // Asks the service for the id instead of using the one read above, because after bin_missing
      // the configuration is stored under a new profile.
      EXPECT_TRUE(QFileInfo::exists(binPath(*fresh.profileId())));
    }
  }
}

// ---- reapply from the raw copy ---------------------------------------------

QString configWithDns(const QString& node = QStringLiteral("node-a")) {
  return QString::fromUtf8(test::nodeConfig(node)) +
         QStringLiteral("dns:\n  enable: true\n  nameserver:\n    - 223.5.5.5\n");
}

TEST_F(SubscriptionServiceTest, ReapplyRebuildsFromTheRawCopyWithTheCurrentSettings) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
  const qint64 id = *subs().profileId();
  // Without this check, finding the word after the reapply would prove nothing, since it could
  // have been in the first configuration already.
  ASSERT_FALSE(decryptBin(id).contains("system"));
  waitRethrow(prefs().setBool(QStringLiteral("client_strip_dns_rescue"), true));
  waitRethrow(subs().saveEntryServerIps({QStringLiteral("10.1.1.1")}));

  std::optional<ApplyObservation> heard;
  const std::optional<QString> answer = waitRethrow(subs().reapplyManagedProfile(
      [&heard](ApplyObservation o, const QString&) { heard = o; }));
  ASSERT_FALSE(answer) << answer->toStdString();
  EXPECT_EQ(heard, ApplyObservation::applied);
  EXPECT_EQ(reapplyDispatches_, 1);
  // The system-only DNS now, from the copy on disk: no request was made.
  const QByteArray rebuilt = decryptBin(id);
  EXPECT_TRUE(rebuilt.contains("system")) << rebuilt.toStdString();
  EXPECT_TRUE(rebuilt.contains("node-a"));
  // The baseline now equals the pool saved just before the reapply, so the rebuild read the pool
  // at that moment and did not reuse the one from the first commit.
  EXPECT_EQ(prefs().getStringList(QStringLiteral("client_entry_server_ips_applied")),
            QStringList{QStringLiteral("10.1.1.1")});
  EXPECT_TRUE(logs_->contains(QStringLiteral("(entry=reapply cid=R-")));
}

TEST_F(SubscriptionServiceTest, ReapplyWithoutAUsableRawCopyAsksForAFetch) {
  const QString raw = profilesDir() + QStringLiteral("/%1.raw.bin");
  struct Case {
    const char* name;
    std::function<void(const QString& path)> spoil;
  };
  const std::vector<Case> cases = {
      {"missing", [](const QString& path) { QFile::remove(path); }},
      {"damaged", [](const QString& path) { test::writeBytes(path, QByteArray(64, 'x')); }},
      {"truncated", [](const QString& path) { test::writeBytes(path, QByteArray("abc")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round commits the same text, and the raw copy spoiled by the round before has to come
    // back. The check on path below proves that this commit was not skipped as unchanged.
    ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
    const qint64 id = *subs().profileId();
    const QString path = raw.arg(id);
    ASSERT_TRUE(QFileInfo::exists(path));
    c.spoil(path);
    const QByteArray before = test::readBytes(binPath(id));
    const int dispatched = reapplyDispatches_;

    const std::optional<QString> answer = waitRethrow(subs().reapplyManagedProfile());
    // A copy that is missing, can't be decrypted or is too short gives the same answer, so the
    // caller needs to know only one case.
    EXPECT_EQ(answer, QString::fromLatin1(kNoRawCache));
    EXPECT_EQ(test::readBytes(binPath(id)), before);
    EXPECT_EQ(reapplyDispatches_, dispatched);
    // A damaged copy is moved out of the way, not tripped over again.
    EXPECT_FALSE(QFileInfo::exists(path));
  }
}

TEST_F(SubscriptionServiceTest, ReapplyWithoutAManagedProfileSaysSo) {
  const std::optional<QString> answer = waitRethrow(subs().reapplyManagedProfile());
  EXPECT_EQ(answer, QStringLiteral("尚无订阅，请先登录刷新"));
  EXPECT_TRUE(binFiles().isEmpty());
}

// What the page is told after a change, by what the apply reported.
TEST_F(SubscriptionServiceTest, TheRunningConfigReapplySaysWhatTheApplyReported) {
  struct Case {
    ApplyObservation observed;
    std::optional<QString> told;
  };
  // Only applied is silent. indeterminate and notObserved share one message, so the text can't
  // tell a page which of the two it was.
  const std::vector<Case> cases = {
      {ApplyObservation::applied, std::nullopt},
      {ApplyObservation::notApplied, QString::fromUtf8("配置已保存，但未能应用到内核")},
      {ApplyObservation::indeterminate, QString::fromUtf8("配置已保存，应用状态待确认")},
      {ApplyObservation::notObserved, QString::fromUtf8("配置已保存，应用状态待确认")},
  };
  // One commit serves all rounds, because a reapply reads the raw copy and leaves it in place.
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.observed));
    observation_ = c.observed;
    EXPECT_EQ(waitRethrow(reapplyRunningConfig(&subs())), c.told);
  }
  QFile::remove(profilesDir() + QStringLiteral("/%1.raw.bin").arg(*subs().profileId()));
  // The service's answer for a missing raw copy comes out here as a sentence that tells the user
  // what to do.
  EXPECT_EQ(waitRethrow(reapplyRunningConfig(&subs())),
            QString::fromUtf8("本地缓存缺失，请到「线路」页点同步图标，同步后生效"));
}

TEST_F(SubscriptionServiceTest, TwoReappliesAtOnceRunTheRebuildOnce) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
  auto first = reapplyRunningConfig(&subs());
  auto second = reapplyRunningConfig(&subs());
  EXPECT_FALSE(waitRethrow(std::move(first)));
  EXPECT_FALSE(waitRethrow(std::move(second)));
  // One rebuild; each caller then asks for its apply.
  EXPECT_EQ(logs_->count(QStringLiteral("(entry=reapply cid=R-")), 1);
}

TEST_F(SubscriptionServiceTest, ASignOutDuringAReapplyWritesNothing) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
  const qint64 id = *subs().profileId();
  // Gives the baseline check its force: a reapply that went through would store this pool as the
  // applied one, so an unchanged baseline shows that it stopped in time.
  waitRethrow(subs().saveEntryServerIps({QStringLiteral("10.2.2.2")}));
  const auto baseline = [this] {
    return prefs().getStringList(QStringLiteral("client_entry_server_ips_applied"));
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;  // before the reapply starts
    std::function<void()> during;   // while it runs
  };
  auto held = std::make_shared<Completer<void>>();
  std::optional<QCoro::Task<void>> holding;
  const std::vector<Case> cases = {
      {"waiting_for_owner",
       [&] {
         auto& lock = home_.context().service<ProfileOwnerLock>();
         holding.emplace(lock.runAsProfileOwner(
             QStringLiteral("test-hold"), nullptr,
             [held]() -> QCoro::Task<void> { co_await held->task(); }));
       },
       [&] {
         // The session ends while the lock is still held, so a reapply waiting for it can only go
         // on under a session that is already over.
         subs().invalidateSession();
         held->complete();
       }},
      {"during_the_chain_injection",
       [this] {
         // Hands the text back unchanged, so its one effect is to end the session in the middle of
         // the rebuild. The session therefore has to be checked again after the injection and
         // before the write.
         subs().ports().injectChain = [this](std::string yaml, RestructureResult restructured,
                                             ProxyChainInjector::StoredConfigCheck)
             -> QCoro::Task<ChainInjectionOutcome> {
           subs().invalidateSession();
           ChainInjectionOutcome out;
           out.yaml = yaml;
           out.restructured = restructured;
           co_return out;
         };
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = test::readBytes(binPath(id));
    const auto baselineBefore = baseline();
    c.arrange();
    auto reapplying = subs().reapplyManagedProfile();
    c.during();
    const std::optional<QString> answer = waitRethrow(std::move(reapplying));
    EXPECT_EQ(answer, QStringLiteral("会话已切换"));
    EXPECT_EQ(test::readBytes(binPath(id)), before);
    EXPECT_EQ(baseline(), baselineBefore);
    // The commit at the start goes through applyDispatch and is counted in dispatches_, so this
    // counter can stay at 0 through both cases.
    EXPECT_EQ(reapplyDispatches_, 0);
    subs().ports().injectChain = nullptr;
  }
  if (holding) waitRethrow(std::move(*holding));
}

TEST_F(SubscriptionServiceTest, TwoReapplicationsAtOnceRebuildOnce) {
  ASSERT_FALSE(waitRethrow(subs().commitFetchedConfig(configWithDns(), Json())).error);
  auto first = subs().reapplyManagedProfile();
  auto second = subs().reapplyManagedProfile();
  const std::optional<QString> a = waitRethrow(std::move(first));
  const std::optional<QString> b = waitRethrow(std::move(second));
  EXPECT_FALSE(a) << a->toStdString();
  EXPECT_FALSE(b) << b->toStdString();
  // The same count as through reapplyRunningConfig, which shows that the sharing happens in the
  // service and not in that wrapper.
  EXPECT_EQ(logs_->count(QStringLiteral("(entry=reapply cid=R-")), 1);
}

// A listener that throws (the failover's sidecar, say) is reported and the
// ones after it still hear of the change.
TEST(ConfigChangeListenersTest, AFailingListenerIsReportedAndTheNextOneStillRuns) {
  ConfigChangeListeners listeners;
  QStringList heard;
  listeners.addRenames(QStringLiteral("first"), [](const ConfigChangeListeners::Renames&) {
    throw std::runtime_error("sidecar");
  });
  listeners.addRenames(QStringLiteral("second"), [&](const ConfigChangeListeners::Renames& renames) {
    // at() throws for an absent key, so a listener given the wrong map would raise failures to 2
    // and leave heard short.
    heard << QString::fromStdString(renames.at("old"));
  });
  listeners.addReplaced(QStringLiteral("third"), [&] { heard << QStringLiteral("replaced"); });
  int failures = 0;
  listeners.renamed({{"old", "new"}}, [&](std::exception_ptr) { ++failures; });
  listeners.replaced([&](std::exception_ptr) { ++failures; });
  EXPECT_EQ(heard, (QStringList{"new", "replaced"}));
  EXPECT_EQ(failures, 1);
  // One list in the order of adding, whichever kind of change a listener is for; a listener that
  // threw keeps its place.
  EXPECT_EQ(listeners.names(), (QStringList{"first", "second", "third"}));
  listeners.clear();
  listeners.replaced([&](std::exception_ptr) { ++failures; });
  // After clear() the call reaches nobody, so heard still has its two entries.
  EXPECT_EQ(heard.size(), 2);
}

}  // namespace
}  // namespace quorvex
