// The core file against the fingerprint of its last good start.
#include "diagnostics/diagnosis/core_fingerprint.h"
#include "diagnostics/diagnosis/core_integrity_guard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using V = CoreFingerprintVerdict;

// Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 1.2 equals
// 1.2.0. A part that is no number ranks below 0, as does an empty version.
TEST(CoreFingerprintTest, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {{"1.2", "1.2.0", 0}, {"1.10", "1.9", 1}, {"1.10.0", "1.9.9", 1},
                        {"1.x", "1.0", -1}, {"2.0", "10.0", -1}, {"", "0", -1}};
  for (const Case& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // The build number matters only when the versions are equal: 7 over 6 is an upgrade, 7 over 7 is
  // not, and an unreadable build never is. A higher version wins whatever the builds, as 1.3 build
  // 1 over 1.2.9 build 99.
  EXPECT_TRUE(isUpgrade("1.2.0", "7", "1.2.0", "6"));
  EXPECT_FALSE(isUpgrade("1.2.0", "7", "1.2.0", "7"));
  EXPECT_FALSE(isUpgrade("1.2.0", "x", "1.2.0", "6"));
  EXPECT_TRUE(isUpgrade("1.3", "1", "1.2.9", "99"));
}

// A record without a base name gets it from the end of its path, with backslashes as separators,
// and a missing modification time reads as 0. JSON that is no object gives no record.
TEST(CoreFingerprintTest, AnOlderRecordAndOneThatIsNoObject) {
  const auto old = CoreFingerprintRecord::fromJson(nlohmann::ordered_json::parse(R"({"path":"C:\\app\\QuorvexCore.exe","size":5})"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->coreBasename, QStringLiteral("QuorvexCore.exe"));
  EXPECT_EQ(old->size, 5);
  EXPECT_EQ(old->mtimeMs, 0);
  EXPECT_FALSE(CoreFingerprintRecord::fromJson(nlohmann::ordered_json::parse("[1]")));
}

class CoreFingerprintFileTest : public test::TempHomeTest {
 protected:
  QString support() { return home_.supportDir(); }
  QString core() { return home_.root() + "/QuorvexCore"; }
  void writeCore(const QByteArray& bytes, qint64 mtimeS) {
    QFile f(core());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The file is closed and reopened because setFileTime needs an open file, and bytes still
    // buffered from the write would move the time again when flushed.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(mtimeS), QFileDevice::FileModificationTime));
  }
  V verdict(const char* version, const char* build) {
    return inspectCoreFingerprint(support(), core(), version, build).verdict;
  }
};

// The steps build on each other: the fingerprint is written once, for the 7 bytes of core-v1 at
// 1.0.0+5, and later verdicts compare against that record.
TEST_F(CoreFingerprintFileTest, Verdicts) {
  QDir().mkpath(support());
  writeCore("core-v1", 1'700'000'000);
  EXPECT_EQ(verdict("1.0.0", "5"), V::firstRun);
  ASSERT_TRUE(test::waitRethrow(writeCoreFingerprint(support(), core(), "1.0.0", "5", 42)));
  EXPECT_EQ(verdict("1.0.0", "5"), V::unchanged);
  // Same size, another time: changed.
  writeCore("core-v2", 1'700'000'100);
  // The file differs from the record in both checks; only the build tells them apart. The recorded
  // build 5 leaves the change unexplained, while build 6 makes it an upgrade.
  EXPECT_EQ(verdict("1.0.0", "5"), V::mutatedSuspicious);
  EXPECT_EQ(verdict("1.0.0", "6"), V::mutatedAfterUpgrade);
  const DiagnosticFinding row = coreBinaryVerdictFinding(inspectCoreFingerprint(support(), core(), "1.0.0", "5"));
  // Even the suspicious verdict gives a passed row; the change is told in the detail only.
  EXPECT_EQ(row.status, DiagnosticStatus::passed);
  EXPECT_EQ(row.detail, QStringLiteral("核心可执行文件发生变化，但版本号未升级\n上次成功启动时大小：7 字节；当前大小：7 字节\n"
                                       "上次成功启动时版本：1.0.0+5；当前版本：1.0.0+5"));
  // A link in the core's place is not the core.
  const QString real = home_.root() + "/elsewhere";
  // The real file lives on under another name, so the link resolves to an existing core and is
  // still reported as missing.
  ASSERT_TRUE(QFile::rename(core(), real));
  ASSERT_TRUE(QFile::link(real, core()));
  EXPECT_EQ(verdict("1.0.0", "5"), V::missing);
  // This removes the link and not its target, which leaves nothing at the core's path.
  QFile::remove(core());
  EXPECT_EQ(verdict("1.0.0", "5"), V::missing);
  EXPECT_TRUE(coreBinaryVerdictFinding(inspectCoreFingerprint(support(), core(), "1.0.0", "5"))
                  .detail.startsWith(QStringLiteral("核心可执行文件不存在")));
  // An empty path counts as a first run and not as a missing core, even with a record on disk.
  EXPECT_EQ(inspectCoreFingerprint(support(), QString(), "1", "1").verdict, V::firstRun);
}

// The core removed is "核心组件缺失" with the download; present, nothing.
TEST_F(CoreFingerprintFileTest, TheCoreIntegrityGuard) {
  writeCore("core", 1'700'000'000);
  int downloads = 0;
  // The path is given as a function, and the same guard is run before and after the removal, so
  // each run looks at the file afresh.
  auto guard = std::make_shared<CoreIntegrityGuard>([this] { return core(); }, [&] { ++downloads; });
  auto context = std::make_shared<EnvBlockerContext>(EnvBlockerContext::Getters{});
  EXPECT_FALSE(test::waitRethrow(guard->run(context)));
  QFile::remove(core());
  const auto found = test::waitRethrow(guard->run(context));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->severity, BlockerSeverity::critical);
  EXPECT_EQ(found->finding.title, QStringLiteral("核心组件缺失"));
  ASSERT_EQ(found->finding.actionLabel, QStringLiteral("前往下载"));
  found->finding.action();
  EXPECT_EQ(downloads, 1);
  // A legacy core beside a missing branded one is an informational row.
  auto exists = [](const QString& path) { return path == QLatin1String("/legacy"); };
  EXPECT_EQ(detectCorePresence("/branded", exists, true, "/legacy"), CorePresenceObservation::brandedMissingLegacyPresent);
  // The third argument decides whether the legacy path counts: with false it is ignored, although
  // exists would confirm it.
  EXPECT_EQ(detectCorePresence("/branded", exists, false, "/legacy"), CorePresenceObservation::allMissing);
  const auto legacy = coreIntegrityFinding({}, CorePresenceObservation::brandedMissingLegacyPresent, {});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->finding.status, DiagnosticStatus::passed);
  EXPECT_EQ(legacy->severity, BlockerSeverity::info);
  EXPECT_FALSE(legacy->finding.actionLabel);
}

}  // namespace
}  // namespace quorvex
