// The start-up clean-up of what earlier runs left (the fixed plaintext
// "config.yaml", handoff packs, managed plaintext copies) within its budget,
// and the one physical delete of a legacy "<id>.yaml".
#include <gtest/gtest.h>

#include <QFileInfo>

#include "foundation/app_context.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/managed_temp.h"
#include "foundation/paths/folder_source.h"
#include "platform/app_paths.h"
#include "profile_test_support.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Checks what start-up removes and what it must leave, the limits in count and time that keep it
// from running on, and the retirement of legacy plaintext files. The parameter says whether the
// home folder is also searched for managed plaintext copies. Tests of slow deletes follow one
// pattern: install the fake clock and gated file operations, start the task, wait until the delete
// is held, then advance the clock. The held delete must be released before the test ends.
class StartupCleanup : public ProfileStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // With secondsAgo at 0 the file keeps its fresh modification time and counts as young.
  QString plant(const QString& folder, const QString& name, int secondsAgo = 0) {
    const QString path = folder + "/" + name;
    writeBytes(path, "left behind");
    if (secondsAgo > 0) ageFile(path, secondsAgo);
    return path;
  }
};

TEST_P(StartupCleanup, RemovesLeftoversAndKeepsWhatIsInUseOrYoung) {
  const bool includeLegacyFolder = GetParam();
  seedInstallationId();
  const QString fixed = plant(homeDir(), "config.yaml");
  // Despite the variable's name this pack has just been written. Age does not protect a handoff
  // pack; being registered as live does.
  const QString oldPack = plant(homeDir(), ".handoff-" + QString(24, 'a') + ".bin");
  const QString livePack = plant(homeDir(), ".handoff-" + QString(24, 'b') + ".bin");
  // The slash makes this a file inside a folder called ".handoff-..". It begins like a pack but is
  // not one, so it must stay.
  const QString lookalike = plant(homeDir(), ".handoff-../x.bin.keep");
  // Managed copies go by age: 700 s is past the 600 s limit, while the 60 s used below is not.
  const QString oldFlat = plant(homeDir(), newManagedTempName(), 700);
  const QString youngFlat = plant(homeDir(), newManagedTempName());
  const QString oldCopy = plant(transientDir(), newManagedTempName(), 700);
  const QString youngCopy = plant(transientDir(), newManagedTempName(), 60);
  // The registration must come before the clean-up, which would otherwise remove this pack like
  // the other one.
  home_.context().service<HandoffFileSide>().registerLiveHandoff(livePack);

  waitRethrow(startupSecureStoreCleanup(includeLegacyFolder));

  EXPECT_FALSE(QFileInfo::exists(fixed));
  EXPECT_FALSE(QFileInfo::exists(oldPack));
  EXPECT_TRUE(QFileInfo::exists(livePack));
  EXPECT_TRUE(logs_->contains("残留清扫跳过**活动源**"));
  EXPECT_TRUE(QFileInfo::exists(lookalike));
  EXPECT_FALSE(QFileInfo::exists(oldCopy));
  EXPECT_TRUE(QFileInfo::exists(youngCopy)) << "younger than 600 s";
  EXPECT_TRUE(QFileInfo::exists(youngFlat));
  // This is the one result that depends on the parameter: the old copy in the home folder survives
  // exactly when that folder is skipped.
  EXPECT_EQ(QFileInfo::exists(oldFlat), !includeLegacyFolder);
}

INSTANTIATE_TEST_SUITE_P(LegacyFolder, StartupCleanup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "included" : "skipped"; });

// Two separate limits end the sweep. Of 5000 plain files 4096 are looked at and none is handled.
// Of 70 packs 64 are handled and the 65th ends the sweep, which leaves 70 - 64 = 6.
TEST(HandoffResidueSweep, EndsAtItsCountLimits) {
  const struct {
    const char* name;
    int plain;
    int packs;
    const char* ending;
    int packsLeft;
  } cases[] = {
      {"entries", 5000, 0, "达到数量上限;scanned=4096 handled=0", 0},
      {"handled files", 0, 70, "达到数量上限;scanned=65 handled=64", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    LogCapture logs;
    // A folder of its own keeps other files of the home out of the exact counts.
    const QString folder = home.root() + "/home-folder";
    for (int i = 0; i < c.plain; ++i) writeBytes(folder + QStringLiteral("/f%1").arg(i), {});
    // The number is padded with zeros to 24 characters, so index 69 gives 22 zeros and then "69".
    for (int i = 0; i < c.packs; ++i)
      writeBytes(folder + QStringLiteral("/.handoff-%1.bin").arg(i, 24, 10, QChar('0')), {});
    waitRethrow(sweepHandoffResidue(folder, 5s, {}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[handoff] 残留清扫提前结束(") + c.ending))
        << logs.lines().join("\n").toStdString();
    int left = 0;
    for (const QString& name : fileNames(folder)) left += name.startsWith(".handoff-") ? 1 : 0;
    EXPECT_EQ(left, c.packsLeft);
  }
}

TEST_F(ProfileStoreTest, StartupCleanupEndsWithinItsBudgetWhenADeleteHangs) {
  seedInstallationId();
  writeBytes(homeDir() + "/config.yaml", "old plaintext");
  auto& clock = FakeClock::install(home_.context());
  auto ops = std::make_shared<GatedFileOps>();
  ops->holdRemove([](const QString& p) { return p.endsWith("/config.yaml"); });
  home_.context().service<FileOpsService>().setOps(ops);
  auto cleaning = startupSecureStoreCleanup(true);
  // The clock may move only once the delete is running, or the time would pass before the step
  // that is meant to hang.
  ASSERT_TRUE(eventually([&] { return ops->held() == 1; }, 10s));
  // One millisecond short of the budget the clean-up must still be waiting, and the last
  // millisecond must end it. This pins the limit from both sides.
  clock.advance(kStartupCleanupBudget - 1ms);
  EXPECT_FALSE(cleaning.isReady());
  clock.advance(1ms);
  // What is left of the budget is nothing: the later steps end at once.
  EXPECT_TRUE(eventually([&] {
    // Later steps may set timers that are due at once. The clock does not advance again, so they
    // have to be fired here.
    clock.runDue();
    return cleaning.isReady();
  }));
  waitRethrow(std::move(cleaning));
  EXPECT_TRUE(logs_->contains("删除明文 config.yaml 未确认完成(outcome=indeterminate"));
  // Lets the blocked delete return, so that it does not hang on into the tear-down.
  ops->release();
}

class LegacyRetire : public ProfileStoreTest {
 protected:
  LegacyPlaintextIoCoordinator& legacy() {
    return home_.context().service<LegacyPlaintextIoCoordinator>();
  }
};

// After 3 s the caller gets an answer, but the delete itself goes on and stays registered. A
// second request for the same profile waits for that delete instead of starting another, which the
// single remove call proves.
TEST_F(LegacyRetire, ASlowDeleteIsIndeterminateAndARepeatJoinsTheSameDelete) {
  auto& clock = FakeClock::install(home_.context());
  const QString yaml = yamlPath(4);
  writeBytes(yaml, validConfig());
  auto ops = std::make_shared<GatedFileOps>();
  ops->holdRemove([&](const QString& p) { return p == yaml; });
  home_.context().service<FileOpsService>().setOps(ops);

  auto first = legacy().retireLegacyPlaintext(4, yaml);
  ASSERT_TRUE(eventually([&] { return ops->held() == 1; }, 10s));
  clock.advance(3s);
  EXPECT_EQ(waitRethrow(std::move(first)), LegacyRetireOutcome::indeterminate);
  EXPECT_TRUE(logs_->contains("retire indeterminate; the single physical delete remains owned"));
  EXPECT_TRUE(legacy().retireInFlight(4));

  // The second request is made while the delete is still held, so it can only join it.
  auto second = legacy().retireLegacyPlaintext(4, yaml);
  ops->release();
  EXPECT_EQ(waitRethrow(std::move(second)), LegacyRetireOutcome::retired);
  EXPECT_EQ(ops->removeCalls(yaml), 1);
  EXPECT_FALSE(legacy().retirementOwed(4));
  EXPECT_FALSE(QFileInfo::exists(yaml));
}

// A profile write waits up to 3 s for a retirement of that profile: one that
// ends in time lets it go on, one still registered after the wait does not.
TEST_F(LegacyRetire, AWriterWaitsThreeSecondsForARunningRetirement) {
  auto& clock = FakeClock::install(home_.context());
  const QString yaml = yamlPath(4);
  writeBytes(yaml, validConfig());
  auto ops = std::make_shared<GatedFileOps>();
  ops->holdRemove([&](const QString& p) { return p == yaml; });
  home_.context().service<FileOpsService>().setOps(ops);
  EXPECT_TRUE(waitRethrow(legacy().waitForHolders(4, 3s))) << "nothing registered";

  auto retiring = legacy().retireLegacyPlaintext(4, yaml);
  ASSERT_TRUE(eventually([&] { return ops->held() == 1; }, 10s));
  auto stuck = legacy().waitForHolders(4, 3s);
  // These 3 s also use up the retirement's own wait, but its delete is still held, so the profile
  // stays registered for the next waiter.
  clock.advance(3s);
  EXPECT_FALSE(waitRethrow(std::move(stuck))) << "the same retirement is still registered";

  auto ending = legacy().waitForHolders(4, 3s);
  // Only 1 s of the new waiter's 3 s has passed, so it is still waiting when the delete is
  // released.
  clock.advance(1s);
  EXPECT_FALSE(ending.isReady());
  ops->release();
  EXPECT_TRUE(waitRethrow(std::move(ending))) << "it ended within the 3 s";
  // The outcome is not checked, because the retirement's own 3 s ran out before the delete ended.
  waitRethrow(std::move(retiring));
}

// The goal is that the file is absent, so a missing file is a success and leaves nothing owed.
TEST_F(LegacyRetire, AFileThatIsAlreadyGoneCountsAsRetired) {
  EXPECT_EQ(waitRethrow(legacy().retireLegacyPlaintext(4, yamlPath(4))),
            LegacyRetireOutcome::retired);
  EXPECT_FALSE(legacy().retirementOwed(4));
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// A folder lookup that never answers ends the sweep at its budget, and the
// line names the folder it gave up on (the label outlives the caller's
// temporary).
TEST_F(ProfileStoreTest, SweepGivesUpOnAFolderLookupThatNeverAnswers) {
  LogCapture logs;
  Completer<QString> never;
  // The first lookup gives the real support folder and the second returns a task that is never
  // completed, so only the sweep's budget can end the wait.
  setFolderSource(FolderSource{[](AppContext& c) { return c.service<AppPaths>().supportDirPath(); },
                               [never](AppContext&) { return never.task(); }});
  const auto stats = waitRethrow(sweepTransientYaml(20ms));
  // The folder source is set by a free function and not through this test's context, so the normal
  // one is put back before the checks.
  connectFolderSource();
  EXPECT_TRUE(stats.hitBudget);
  EXPECT_TRUE(logs.contains("[managed-temp] private 根目录解析超时"));
}

}  // namespace
}  // namespace quorvex::test
