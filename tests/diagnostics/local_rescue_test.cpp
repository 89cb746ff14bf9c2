// The local rescue's markers, its resume at start and its guards, against a
// real support folder and the real sign-in service.
#include "diagnostics/local_rescue.h"
#include "diagnostics/rescue/local_rescue_marker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "account/auth_service.h"
#include "database/app_database.h"
#include "models/profile.h"
#include "foundation/json/json.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/preferences_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

// A file that is absent or cannot be opened reads as an empty array, the same as an empty file, so
// the tests that care whether a file exists ask QFileInfo::exists separately.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, because QFile::open does not create them, and replaces what the
// file held before. The table tests count on that: a row may leave its file behind and the next
// row writes over it.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A gtest ASSERT returns from the function it stands in, so this helper has to return void, and
  // a failed open ends the helper but not the test that called it. The calling test is marked
  // failed and runs on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class LocalRescueMarkerTest : public test::TempHomeTest {
 protected:
  QString path() { return home_.supportDir() + "/" + kPendingMarkerName; }
};

// The rows share one path. A row that is accepted leaves its file in place and the next writeFile
// truncates it; a row that is rejected has to leave no file and one warning under the marker's own
// log tag.
TEST_F(LocalRescueMarkerTest, UntrustedFilesReadAsNothingAndAreDeleted) {
  const QByteArray valid = R"({"schemaVersion":1,"phase":"cleaning","attempt":1,"startedAtMs":1700000000000})";
  // A valid object padded with blanks to the limit, and one byte more.
  QByteArray atLimit = valid;
  // Trailing blanks keep the text valid JSON, so size alone separates the row at the limit from
  // the row one byte over it. The object is 78 bytes long, so with a limit of 16384 this adds
  // 16306 blanks, and the next row's single extra blank makes 16385.
  atLimit.append(QByteArray(LocalRescueMarker::kMaxBytes - valid.size(), ' '));
  struct Case {
    const char* name;
    QByteArray bytes;
    bool reads;
  };
  // The object rows mostly change one field of an otherwise valid marker, so the field named is
  // the reason for the rejection. Numbers are not converted from text, a fractional start time is
  // refused, and an attempt has to lie in 0..2, which makes -1 and 3 the nearest values outside.
  const Case cases[] = {
      {"valid", valid, true},
      {"16384 bytes", atLimit, true},
      {"16385 bytes", atLimit + " ", false},
      {"empty", "", false},
      {"blank", " \n\t ", false},
      {"a list", "[1,2]", false},
      {"not json", "{schemaVersion", false},
      {"schemaVersion 2", R"({"schemaVersion":2,"phase":"cleaning","attempt":1,"startedAtMs":1})", false},
      {"schemaVersion text", R"({"schemaVersion":"1","phase":"cleaning","attempt":1,"startedAtMs":1})", false},
      {"attempt -1", R"({"schemaVersion":1,"phase":"cleaning","attempt":-1,"startedAtMs":1})", false},
      {"attempt 3", R"({"schemaVersion":1,"phase":"cleaning","attempt":3,"startedAtMs":1})", false},
      {"startedAtMs 1.5", R"({"schemaVersion":1,"phase":"cleaning","attempt":1,"startedAtMs":1.5})", false},
      {"startedAtMs text", R"({"schemaVersion":1,"phase":"cleaning","attempt":1,"startedAtMs":"1"})", false},
      {"no startedAtMs", R"({"schemaVersion":1,"phase":"cleaning","attempt":1})", false},
      {"phase a number", R"({"schemaVersion":1,"phase":7,"attempt":1,"startedAtMs":1})", false},
  };
  for (const Case& c : cases) {
    writeFile(path(), c.bytes);
    // Made anew inside the loop, so that a rejected row has to log its own warning and cannot pass
    // on the one an earlier row left.
    test::LogCapture logs;
    const std::optional<LocalRescueMarker> read = LocalRescueMarker::readFrom(path());
    EXPECT_EQ(read.has_value(), c.reads) << c.name;
    // Reading must not use up a good marker: the steps of a run read the pending marker again and
    // again while it works, and a start after a crash needs to find it still there.
    EXPECT_EQ(QFileInfo::exists(path()), c.reads) << c.name << ": a corrupt marker is deleted";
    if (!c.reads) {
      EXPECT_TRUE(logs.contains("[local-rescue-marker] ", LogLevel::warning)) << c.name;
    }
  }
  // The table's own row for attempt 3 lost its file when it was read, so the marker is written
  // once more, this time to check the exact wording with the value and the permitted range.
  writeFile(path(), R"({"schemaVersion":1,"phase":"cleaning","attempt":3,"startedAtMs":1})");
  test::LogCapture logs;
  EXPECT_FALSE(LocalRescueMarker::readFrom(path()));
  EXPECT_TRUE(logs.contains("local_rescue_marker attempt out of range: 3 (must be 0..2)"));
  // An absent file gives an empty optional too, which is the ordinary case of a start with no
  // interrupted run behind it.
  EXPECT_FALSE(LocalRescueMarker::readFrom(home_.supportDir() + "/missing.json"));
}

TEST_F(LocalRescueMarkerTest, WrittenInKeyOrderPrivatelyAndReadBack) {
  // The fields are given in the order phase, attempt, start time, last error; the empty braces
  // leave the last error unset. Attempt 2 is the highest value the reader accepts, so this also
  // covers the upper end of the range.
  ASSERT_TRUE(test::waitRethrow(LocalRescueMarker::writeTo(path(), {QStringLiteral("cleaning"), 2, 1700000000123, {}})));
  // Compares bytes, not parsed JSON, so a changed key order, an added blank or a null lastError
  // would fail here.
  EXPECT_EQ(readAll(path()), R"({"schemaVersion":1,"phase":"cleaning","attempt":2,"startedAtMs":1700000000123})")
      << "no lastError key when none is set";
  // The mask picks the read bits of the group and of others, and the result must be zero. The
  // owner's bits are not part of the check.
  EXPECT_EQ(QFileInfo(path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  // For the folder the bits are read and traverse for others; without traverse, nobody outside the
  // owner and group can reach the marker by its path. Group access to the folder is left open by
  // this check.
  EXPECT_EQ(QFileInfo(home_.supportDir()).permissions() & (QFileDevice::ReadOther | QFileDevice::ExeOther), 0);
  // Attempt 0 is the lower end of the range and is accepted. A wrong type in lastError drops that
  // field alone, unlike a wrong type in the other fields, which costs the whole marker.
  writeFile(path(), R"({"schemaVersion":1,"phase":"cleaning","attempt":0,"startedAtMs":5,"lastError":9})");
  const auto read = LocalRescueMarker::readFrom(path());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->lastError) << "a lastError that is no text is ignored";
  // The answer means that no marker is left, not that one was deleted, which is why the second
  // call on the same path is true as well.
  EXPECT_TRUE(LocalRescueMarker::clearAt(path()));
  EXPECT_FALSE(QFileInfo::exists(path()));
  EXPECT_TRUE(LocalRescueMarker::clearAt(path())) << "nothing to clear is fine";
}

// The resume at start and the run's guards, with steps that record what
// they saw; the critical ones stand in for the account clears.
// The exit's close: what was queued reaches the file, a later line or a
// second close writes nothing, and a folder that cannot be made ends it
// silently.
using RuntimeLogCloseTest = test::TempHomeTest;

TEST_F(RuntimeLogCloseTest, TheCloseWritesWhatIsQueuedOnceAndNothingAfter) {
  LogFileWriter& writer = LogFileWriter::instance();
  // The name and the fields come out on one line, so this one is later looked for as
  // "CHECKPOINT/before-close n=1". Nothing waits for the disk here; it is the close that has to
  // bring the line to the file.
  writer.checkpoint(QStringLiteral("before-close"), {{QStringLiteral("n"), 1}});
  test::waitRethrow(closeRuntimeLogQuietly());
  EXPECT_TRUE(writer.isClosed());
  writer.checkpoint(QStringLiteral("after-close"), {});
  // Closing again and then flushing, both awaited, gives a wrongly accepted late line every chance
  // to land before the file is read. Both calls also have to finish on a writer that is already
  // closed.
  test::waitRethrow(closeRuntimeLogQuietly());
  test::waitRethrow(flushRuntimeLogQuietly());
  const QByteArray text = readAll(home_.supportDir() + "/runtime_logs/runtime.log");
  EXPECT_TRUE(text.contains("CHECKPOINT/before-close n=1")) << text.toStdString();
  EXPECT_FALSE(text.contains("after-close"));
}

TEST_F(RuntimeLogCloseTest, AFolderThatCannotBeMadeEndsTheCloseSilently) {
  QDir().mkpath(home_.supportDir());
  // A plain file under the folder's name makes creating the folder fail on any file system.
  // waitRethrow would bring an exception from the close into the test, and the last check shows
  // that the file in the way was not replaced.
  writeFile(home_.supportDir() + "/runtime_logs", "a file where the folder goes");
  LogFileWriter& writer = LogFileWriter::instance();
  writer.checkpoint(QStringLiteral("queued"), {});
  test::waitRethrow(closeRuntimeLogQuietly());
  EXPECT_TRUE(writer.isClosed());
  EXPECT_EQ(readAll(home_.supportDir() + "/runtime_logs"), "a file where the folder goes");
}

// Runs the real LocalRescue over four recording steps. The members below are the knobs (which step
// fails, which one sees a sign-in) and the records (names run, attempts seen, client restarts), so
// a test sets the knobs, starts a check or a run and compares the records.
class LocalRescueRunTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    LocalRescuePorts ports;
    // The port builds a new list at each call, and its steps hold the fixture by pointer, so a
    // knob changed after SetUp still takes effect in the next run.
    ports.steps = [this] {
      std::vector<RescueStep> steps;
      steps.push_back({QStringLiteral("first"), RescueStep::Kind::bestEffort, false, [this] { return step("first"); }});
      // The order carries the tests: a best-effort step comes before both critical ones, so a
      // sign-in during "first" happens before any critical step, and another best-effort step sits
      // between them, so its failure must not keep "account" from running.
      steps.push_back({QStringLiteral("LocalAccountStateCleaner.clear"), RescueStep::Kind::critical, false,
                       [this] { return step("cleaner"); }});
      steps.push_back({QStringLiteral("broken"), RescueStep::Kind::bestEffort, false, [this] { return step("broken"); }});
      steps.push_back({QStringLiteral("SecureStorage.clearAccountState"), RescueStep::Kind::critical, false,
                       [this] { return step("account"); }});
      return steps;
    };
    // Counts how often the run rebuilds the API client. A completed run does it once, and a run
    // whose critical step failed does not do it at all.
    ports.reinitApiClient = [this]() -> QCoro::Task<> {
      ++reinits_;
      co_return;
    };
    wire(std::move(ports));
  }
  void wire(LocalRescuePorts ports) {
    home_.context().install<LocalRescue>(std::make_unique<LocalRescue>(home_.context(), std::move(ports)));
  }
  LocalRescue& rescue() { return home_.context().require<LocalRescue>(); }
  AuthService& auth() { return home_.context().service<AuthService>(); }
  QString pending() { return home_.supportDir() + "/" + kPendingMarkerName; }
  QString completed() { return home_.supportDir() + "/" + kCompletedMarkerName; }
  // Writes the marker through the program's own toJson, so a planted file has the form the reader
  // expects and a test varies just the phase, the attempt and the start time.
  void plant(const QString& path, const char* phase, int attempt, qint64 startedAtMs) {
    writeFile(path, QByteArray::fromStdString(LocalRescueMarker{phase, attempt, startedAtMs, {}}.toJson().dump()));
  }
  // Every step notes the attempt of the pending marker it runs under.
  QCoro::Task<> step(QString name) {
    // The name is noted before the possible throw, so a failing step is in ran_ too. An attempt of
    // -1 stands for a step that found no readable pending marker. The name is taken by value
    // because a reference could dangle once the coroutine outlives its caller's argument.
    ran_ << name;
    const auto marker = LocalRescueMarker::readFrom(pending());
    attempts_ << (marker ? marker->attempt : -1);
    if (name == failing_) throw std::runtime_error("step failed");
    // A sign-in shows itself to the run as a newer auth generation, so raising it inside a step
    // plays a user who signs in while the rescue is under way.
    if (name == signInDuring_) auth().bumpAuthGeneration(QStringLiteral("sign-in"));
    co_return;
  }
  LocalRescueCheck check() { return test::waitRethrow(rescue().checkLocalRescue()); }

  QStringList ran_;
  QList<int> attempts_;
  // A best-effort failure is part of a run unless a test names another step, so the ordinary
  // success path here already includes one thrown exception.
  QString failing_ = QStringLiteral("broken");
  QString signInDuring_;
  int reinits_ = 0;
};

TEST_F(LocalRescueRunTest, AnInterruptedRunResumesWithTheNextAttemptAndEndsSignedOut) {
  for (int stored : {0, 1}) {
    ran_.clear();
    attempts_.clear();
    // The stored attempt counts runs already begun: a stored 0 makes the steps see 1, and a stored
    // 1 makes them see 2. A stored 2 has no next attempt and is covered by the marker table.
    plant(pending(), "cleaning", stored, 1000);
    auth().setAuthState(AuthState::authenticated);
    const LocalRescueCheck result = check();
    EXPECT_TRUE(result.tookOver);
    EXPECT_TRUE(result.resumed);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(ran_, QStringList({"first", "cleaner", "broken", "account"})) << "a failing best-effort step stops nothing";
    EXPECT_EQ(attempts_.first(), stored + 1);
    EXPECT_FALSE(QFileInfo::exists(pending()));
    EXPECT_FALSE(QFileInfo::exists(completed()));
    EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  }
  // One client rebuild for each of the two completed runs; the fixture, and so this counter, lives
  // across both rounds of the loop.
  EXPECT_EQ(reinits_, 2);
}

TEST_F(LocalRescueRunTest, MarkersLeftAtStartDecideWhetherAnythingRuns) {
  struct Case {
    const char* name;
    std::optional<qint64> pendingStart;
    int pendingAttempt;
    std::optional<qint64> sidecarStart;
    bool runs;
    bool tookOver;
    bool actionableError;
  };
  // The two start times decide whether a sidecar belongs to the pending run. With 1000 in both,
  // the wipe was completed and only the markers are left to clear; with 999 against 1000 the
  // sidecar is from an earlier run and the pending one resumes. A sidecar without a pending marker
  // starts nothing.
  const Case cases[] = {
      {"sidecar of this run: done, no second wipe", 1000, 1, 1000, false, false, false},
      {"sidecar alone", std::nullopt, 0, 1000, false, false, false},
      {"stale sidecar: resume", 1000, 0, 999, true, true, false},
      {"nothing planted", std::nullopt, 0, std::nullopt, false, false, false},
      {"two resumes made: exhausted", 1000, 2, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    QFile::remove(pending());
    QFile::remove(completed());
    ran_.clear();
    if (c.pendingStart) plant(pending(), "cleaning", c.pendingAttempt, *c.pendingStart);
    // The sidecar takes the row's attempt as well, so a row with both markers differs between them
    // in phase and, for the stale one, in start time.
    if (c.sidecarStart) plant(completed(), "completed", c.pendingAttempt, *c.sidecarStart);
    test::LogCapture logs;
    const LocalRescueCheck result = check();
    EXPECT_EQ(!ran_.isEmpty(), c.runs) << c.name;
    EXPECT_EQ(result.tookOver, c.tookOver) << c.name;
    // Both markers are gone after every row, also after the exhausted one, so a further start
    // would be the "nothing planted" case and not the same error again.
    EXPECT_FALSE(QFileInfo::exists(pending())) << c.name;
    EXPECT_FALSE(QFileInfo::exists(completed())) << c.name;
    if (QString(c.name).startsWith("two resumes")) {
      // ASSERT guards the dereference below it. Having used up the resumes counts as taking over,
      // with an error and without a single step run.
      ASSERT_TRUE(result.error);
      EXPECT_FALSE(result.error->actionable) << "retry only";
      EXPECT_TRUE(logs.contains("[local-rescue] resume exhausted (attempt=2 >= 2)"));
    }
  }
}

TEST_F(LocalRescueRunTest, AFailedCriticalStepKeepsThePendingMarkerForTheNextStart) {
  failing_ = QStringLiteral("cleaner");
  plant(pending(), "cleaning", 0, 1000);
  test::LogCapture logs;
  const LocalRescueCheck result = check();
  EXPECT_TRUE(result.tookOver);
  EXPECT_FALSE(result.resumed);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->actionable);
  // The check names a failed local write as the reason for help, since it was the local state step
  // that threw.
  EXPECT_EQ(result.error->help, LocalRescueHelpReason::localDataWriteFailure);
  EXPECT_EQ(ran_, QStringList({"first", "cleaner", "broken", "account"})) << "the later steps still run";
  const auto left = LocalRescueMarker::readFrom(pending());
  ASSERT_TRUE(left);
  // The run raised the planted 0 to 1 before its steps and left it so. The next start would
  // therefore run as attempt 2, the last one there is.
  EXPECT_EQ(left->attempt, 1);
  EXPECT_FALSE(QFileInfo::exists(completed()));
  EXPECT_TRUE(logs.contains("critical destruction incomplete (localState=false, accountPrefs=true, stale=false)"));
  EXPECT_EQ(reinits_, 0);
}

TEST_F(LocalRescueRunTest, ASignInDuringTheRunSkipsTheCriticalStepsAndPublishesNothing) {
  signInDuring_ = QStringLiteral("first");
  auth().setAuthState(AuthState::authenticated);
  test::LogCapture logs;
  // No marker is planted here: the run writes its own pending marker, and its presence at the end
  // shows that the run counts as unfinished.
  EXPECT_FALSE(test::waitRethrow(rescue().run(0)));
  // The first step raises the generation, and each critical step is skipped from then on because
  // it would clear the newer session's data. Best-effort steps do not depend on the generation and
  // still run.
  EXPECT_EQ(ran_, QStringList({"first", "broken"})) << "both critical steps skipped";
  EXPECT_EQ(auth().authState(), AuthState::authenticated) << "the newer session keeps its state";
  EXPECT_TRUE(logs.contains("stale=true"));
  EXPECT_TRUE(logs.contains("skip late unauthenticated terminal"));
  EXPECT_TRUE(QFileInfo::exists(pending())) << "the run did not complete";
}

TEST_F(LocalRescueRunTest, ACallerJoiningARunInFlightGetsThatRunsResult) {
  failing_ = QStringLiteral("account");
  // Both calls are made before either is awaited, so the second meets a run that has not been
  // reported yet. A critical step is set to fail because a joiner that merely answered true would
  // go unnoticed after a successful run.
  auto first = rescue().run(0);
  auto second = rescue().run(0);
  EXPECT_FALSE(test::waitRethrow(std::move(first)));
  EXPECT_FALSE(test::waitRethrow(std::move(second))) << "the joined run failed, so does the joiner";
  EXPECT_EQ(ran_.count("first"), 1) << "one run";
}

TEST_F(LocalRescueRunTest, TheErrorScreensResetEndsOnTheSignInPageOrTheIncompleteError) {
  struct Case {
    const char* name;
    bool confirmed;
    QString failing;
    bool screenGoesDuringTheRun;
    QString ends;
  };
  const Case cases[] = {
      {"declined", false, QString(), false, ""},
      {"complete", true, QStringLiteral("broken"), false, "signIn"},
      {"a critical step failed", true, QStringLiteral("cleaner"), false, "incomplete"},
      {"the screen went during the run", true, QStringLiteral("broken"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran_.clear();
    failing_ = c.failing;
    // The row with the failed critical step leaves its pending marker behind, which must not carry
    // over into the next row.
    QFile::remove(pending());
    // The ports are copied out while the service still exists, and only then is it removed and
    // built again with another answer to the question.
    LocalRescuePorts ports = rescue().ports();
    ports.confirmReset = [confirmed = c.confirmed]() -> QCoro::Task<bool> { co_return confirmed; };
    home_.context().remove<LocalRescue>();
    wire(std::move(ports));
    bool stands = true;
    QStringList shown;
    QString ends;
    bool cleared = false;
    ErrorScreenResetView view;
    view.stands = [&stands] { return stands; };
    // Called for the running step's label. In the last row the first call makes the screen go
    // away, so the run itself goes on, but neither the sign-in page nor the incomplete error may
    // be shown at its end.
    view.showStep = [&, c](const QString& label) {
      shown << label;
      if (c.screenGoesDuringTheRun) stands = false;
    };
    view.clearStep = [&cleared] { cleared = true; };
    view.showSignIn = [&ends] { ends = QStringLiteral("signIn"); };
    view.showIncomplete = [&ends] { ends = QStringLiteral("incomplete"); };
    test::waitRethrow(resetFromErrorScreen(&rescue(), view));
    EXPECT_EQ(ends, c.ends);
    // Holds for all the rows, including the declined one and the one whose screen is gone.
    EXPECT_TRUE(cleared) << "the screen shows no step once the reset is over";
    if (c.confirmed) {
      EXPECT_EQ(shown.first(), QStringLiteral("first")) << "the running step is shown";
      EXPECT_EQ(shown.last(), QString()) << "and an empty step at the end";
    } else {
      EXPECT_TRUE(shown.isEmpty());
      EXPECT_TRUE(ran_.isEmpty());
    }
  }
}

TEST_F(LocalRescueRunTest, TheCacheQuestionDeletesOnlyThePreferencesFileWhenConfirmed) {
  PreferencesStore& prefs = home_.context().service<PreferencesStore>();
  const QString file = home_.supportDir() + "/" + PreferencesStore::fileName();
  // A second file in the same folder, there to notice a deletion that takes more than the
  // preferences file.
  const QString neighbour = home_.supportDir() + "/keep.json";
  for (bool confirm : {false, true}) {
    writeFile(file, "{}");
    writeFile(neighbour, "{}");
    int exits = 0;
    LocalRescuePorts ports = rescue().ports();
    ports.confirmClearCache = [confirm]() -> QCoro::Task<bool> { co_return confirm; };
    // Replaces leaving the program, which would end the test process, with a counter.
    ports.exit = [&exits]() -> QCoro::Task<> {
      ++exits;
      co_return;
    };
    wire(ports);
    // The store that was not opened is what counts as corrupt here, although the file on disk is a
    // valid empty object.
    EXPECT_TRUE(rescue().cacheCorrupt()) << "nobody opened the store in this context";
    EXPECT_FALSE(prefs.isOpen());
    test::waitRethrow(rescue().cacheDialogAndExit());
    EXPECT_EQ(exits, 1) << "exits whichever the answer";
    // With the answer false the file stays, with true it goes; the exit above follows in both
    // cases.
    EXPECT_EQ(QFileInfo::exists(file), !confirm);
    EXPECT_TRUE(QFileInfo::exists(neighbour));
  }
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// The account cleaner against a real database, profile folder and
// preferences file: every stage runs though one deletion fails.
class LocalAccountCleanerTest : public test::TempHomeTest {};

TEST_F(LocalAccountCleanerTest, ClearsTheAccountsFilesAndKeysAndCountsAFailedDeletion) {
  AppContext& context = home_.context();
  Profile stuck;
  stuck.id = 5;
  stuck.label = QStringLiteral("stuck");
  Profile plain;
  plain.id = 6;
  plain.label = QStringLiteral("plain");
  // Two rows in the database give the cleaner two ids to work through, 5 and 6, and the files
  // below are named after them.
  test::waitRethrow(context.service<AppDatabase>().profilesAccessor().replaceAllProfiles({stuck, plain}));
  const QString profiles = home_.supportDir() + "/profiles";
  // A vault file that cannot go: a folder with content where the file should be.
  QDir().mkpath(profiles + "/5.bin/held");
  writeFile(profiles + "/6.bin", "sealed");
  writeFile(profiles + "/6.yaml", "proxies: []");
  // The providers folder holds a link out of it.
  QDir().mkpath(home_.root() + "/outside");
  writeFile(home_.root() + "/outside/keep.txt", "keep");
  QDir().mkpath(profiles + "/providers/6");
  // Deleting the folder recursively meets this link. Following it would empty the folder outside,
  // so keep.txt is the witness that just the link itself went.
  ASSERT_TRUE(QFile::link(home_.root() + "/outside", profiles + "/providers/6/link"));
  PreferencesStore& prefs = context.service<PreferencesStore>();
  test::waitRethrow(prefs.open());
  // The first five keys are the account's and must go. The last two must stay: the installation id
  // and a rules key whose version suffix the cleaner does not list.
  for (const char* key : {"client_user_rules_v2", "client_user_rules_paused_v1", "client_internal_network_v1",
                          "client_pending_download_meta", "client_update_revocation_registry", "client_installation_id",
                          "client_user_rules_v3"})
    ASSERT_TRUE(test::waitRethrow(prefs.setString(QString::fromLatin1(key), QStringLiteral("x"))));

  LocalAccountCleanerPorts ports;
  int purges = 0;
  ports.purgeTrafficSamples = [&purges]() -> QCoro::Task<bool> {
    ++purges;
    co_return true;
  };
  // No file is ever made at this path, nor a 5.yaml, and the report still counts one failure, so a
  // file that is absent does not count as a failed deletion.
  ports.chainExitPath = profiles + "/chain_exit_v1.bin";
  test::LogCapture logs;
  LocalAccountStateCleaner cleaner(context, ports);
  const LocalAccountCleanerReport report = test::waitRethrow(cleaner.clear());
  EXPECT_EQ(report.profiles, 2);
  EXPECT_EQ(report.fileFailures, 1);
  EXPECT_TRUE(logs.contains(".bin delete failed (id=5)"));
  EXPECT_TRUE(logs.contains("profiles + selected id cleared (count=2, file_failures=1, purgeRuntimeLogs=false)"));
  // The row of profile 5 goes as well, though its vault file could not be deleted: a failed file
  // is counted and logged but holds up no later stage.
  EXPECT_TRUE(test::waitRethrow(context.service<AppDatabase>().profilesAccessor().profilesInOrder()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(profiles + "/6.bin"));
  EXPECT_FALSE(QFileInfo::exists(profiles + "/6.yaml"));
  EXPECT_FALSE(QFileInfo::exists(profiles + "/providers/6"));
  EXPECT_TRUE(QFileInfo::exists(home_.root() + "/outside/keep.txt")) << "a link is removed, never followed";
  EXPECT_EQ(purges, 1);
  for (const char* key : {"client_user_rules_v2", "client_user_rules_paused_v1", "client_internal_network_v1",
                          "client_pending_download_meta", "client_update_revocation_registry"})
    EXPECT_FALSE(prefs.containsKey(QString::fromLatin1(key))) << key;
  EXPECT_TRUE(prefs.containsKey(QStringLiteral("client_installation_id")));
  EXPECT_TRUE(prefs.containsKey(QStringLiteral("client_user_rules_v3"))) << "another version is not the cleaner's";
  EXPECT_TRUE(report.updateStateCleared);
}

}  // namespace
}  // namespace quorvex
