// A client killed with SIGKILL at any moment of repeated subscription
// commits leaves the managed profile readable: the old configuration or
// the new one, never neither. The writer is this test binary started again
// in a child mode against the same home.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>

#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "profiles/subscription_service.h"
#include "profiles_test_support.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {
namespace {

using test::waitRethrow;

constexpr const char* kChildHome = "QUORVEX_PROFILES_WRITER_HOME";

QString progressFile(const QString& root) { return root + "/writer-progress"; }

// Child mode: commit new configurations until killed.
TEST(KilledWriter, Child) {
  const QString root = qEnvironmentVariable(kChildHome);
  if (root.isEmpty()) GTEST_SKIP() << "runs only as the writer child";
  qputenv("HOME", (root + "/home").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/home/.local/share").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/home/.config").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/home/.cache").toUtf8());
  qputenv("TMPDIR", (root + "/tmp").toUtf8());
  AppContext context;
  auto& subs = context.service<SubscriptionService>();
  subs.ports().applyDispatch = [](QString, SubscriptionPorts::Observe observe) -> QCoro::Task<void> {
    observe(ApplyObservation::applied, QStringLiteral("child"));
    co_return;
  };
  subs.ports().saveProfileAndSelectIfNone = [](Profile) -> QCoro::Task<void> { co_return; };
  ASSERT_TRUE(test::startDevCoreIn(context));
  for (int n = 1;; ++n) {
    const auto r = waitRethrow(subs.commitFetchedConfig(
        QString::fromUtf8(test::nodeConfig(QStringLiteral("gen-%1").arg(n))), Json()));
    ASSERT_FALSE(r.error) << r.error->toStdString();
    // Replaced in one step: a kill in the middle must not leave it empty.
    const QString progress = progressFile(root);
    test::writeBytes(progress + QStringLiteral(".tmp"), QByteArray::number(n));
    ASSERT_EQ(std::rename(QFile::encodeName(progress + QStringLiteral(".tmp")).constData(),
                          QFile::encodeName(progress).constData()),
              0);
  }
}

class KilledWriterTest : public test::CoreHomeTest {};

TEST_F(KilledWriterTest, TheManagedProfileStaysReadableAcrossKills) {
#ifndef QUORVEX_DEVCORE_PATH
  GTEST_SKIP() << "no development core in this build";
#endif
  const QString root = home_.root();
  int lastSeen = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildHome, root);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KilledWriter.Child")});
    ASSERT_TRUE(child.waitForStarted());
    // Let it commit at least once more, then kill it somewhere in a commit.
    ASSERT_TRUE(test::spinUntil(
        [&] { return test::readBytes(progressFile(root)).toInt() > lastSeen; }, 30000));
    QThread::msleep(QRandomGenerator::global()->bounded(400));
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(5000);
    lastSeen = test::readBytes(progressFile(root)).toInt();

    // A fresh client on the same home reads the managed profile.
    AppContext reopened;
    auto& prefs = reopened.service<PreferencesStore>();
    waitRethrow(prefs.open());
    const auto id = prefs.getInt(QStringLiteral("client_profile_id"));
    ASSERT_TRUE(id);
    auto& store = reopened.service<SecureProfileStore>();
    EXPECT_EQ(waitRethrow(store.probeProfileReadability(*id)), ProfileReadability::usable);
    // The last committed configuration, or the one being written when it died.
    const QByteArray text = decryptBin(*id);
    EXPECT_TRUE(text.contains(QStringLiteral("gen-%1\"").arg(lastSeen).toUtf8()) ||
                text.contains(QStringLiteral("gen-%1\"").arg(lastSeen + 1).toUtf8()))
        << lastSeen << " " << text.left(200).toStdString();
  }
}

}  // namespace
}  // namespace quorvex
