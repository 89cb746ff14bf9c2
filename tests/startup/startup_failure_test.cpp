#include "diagnostics/startup_failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>

#include "l10n/localized_message.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "diagnostics/startup_failure_guidance.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using C = StartupErrorCategory;
using S = StartupStage;

StartupError err(const char* text, const char* type = "std::runtime_error") {
  return {QString::fromUtf8(type), QString::fromUtf8(text)};
}

struct ClassifyCase {
  const char* name;
  S stage;
  StartupError error;
  const char* platform;
  C expected;
};

TEST(StartupFailureClassify, FirstMatchingRuleDecides) {
  const ClassifyCase cases[] = {
      {"malformed db at openDatabase", S::openDatabase, err("database disk image is malformed"),
       "linux", C::fileCorruption},
      {"malformed db later", S::runApp, err("database disk image is malformed"), "linux",
       C::fileCorruption},
      {"schema at openDatabase", S::openDatabase, err("bad user_version 9"), "linux",
       C::databaseSchemaMismatch},
      {"migration beats permission", S::configMigration,
       err("Migration step: permission denied"), "linux", C::legacyDataIncompatible},
      {"migration elsewhere is not legacy", S::runApp, err("Migration step: permission denied"),
       "linux", C::permissionDenied},
      {"errno 28", S::runApp, err("write failed errno = 28"), "linux", C::diskFull},
      {"errno 28 without blanks", S::runApp, err("write failed errno=28"), "linux", C::diskFull},
      {"errno 280 is not disk full", S::runApp, err("write failed errno = 280"), "linux", C::unknown},
      {"enoent", S::runApp, err("open: ENOENT"), "linux", C::pathNotFound},
      {"errno 5", S::runApp, err("errno = 5"), "linux", C::permissionDenied},
      {"busy", S::runApp, err("device EBUSY"), "linux", C::fileLocked},
      {"format type", S::runApp, err("unexpected token", "FormatException"), "linux",
       C::fileCorruption},
      {"schema marker of the database layer", S::runApp,
       err("The schema upgrade from version 3 to 4 is not declared."), "linux",
       C::databaseSchemaMismatch},
      {"shared object", S::runApp, err("libfoo.so: can't open shared object file"), "linux",
       C::missingDependency},
      {"sqlite runtime only on windows", S::runApp,
       err("[sqlite-runtime] reason=bindings_failed"), "linux", C::unknown},
      {"sqlite runtime on windows", S::runApp, err("[sqlite-runtime] reason=bindings_failed"),
       "windows", C::sqliteRuntimeUnavailable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyStartupError(c.stage, c.error, QString::fromUtf8(c.platform)), c.expected)
        << c.name;
}

// The guidance and the action labels are compared in the Chinese table.
class StartupFailureTextsTest : public test::TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  static QStringList labels(const StartupFailureAnalysis& analysis) {
    QStringList out;
    for (const auto& a : analysis.actions) out << a.label;
    return out;
  }
};

TEST_F(StartupFailureTextsTest, LinuxHasNoSecurityTierAndItsOwnGuidance) {
  StartupDeviceInfo device;
  device.detectedSecuritySoftware = QStringList{QStringLiteral("火绒安全")};
  const auto analysis =
      analyzeStartupFailure(device, err("permission denied"), QString(), S::runApp);
  EXPECT_EQ(avGuidanceTier(analysis.category, device), AvGuidanceTier::none);
  EXPECT_EQ(analysis.title, QStringLiteral("没有访问权限"));
  // The Linux cause is there, the Windows and macOS ones are not.
  EXPECT_TRUE(analysis.causes.contains(
      QStringLiteral("文件系统挂载为只读，或被 SELinux / AppArmor 拦截")));
  EXPECT_EQ(analysis.causes.size(), 2);
  EXPECT_EQ(labels(analysis), (QStringList{"打开数据文件夹", "复制诊断信息", "联系客服", "退出"}));
  // The desktop-only step of the unknown category, without the mobile one.
  const auto unknown = genericStartupGuidance(C::unknown, QStringLiteral("linux"));
  EXPECT_EQ(unknown.steps.size(), 2);
}

TEST_F(StartupFailureTextsTest, EveryCategoryHasItsOwnTextsInTheCurrentLanguage) {
  const C categories[] = {C::permissionDenied,       C::fileCorruption,     C::fileLocked,
                          C::diskFull,               C::pathNotFound,       C::databaseSchemaMismatch,
                          C::legacyDataIncompatible, C::missingDependency,  C::unknown,
                          C::sqliteRuntimeUnavailable};
  QSet<QString> titles;
  for (C category : categories) {
    for (const char* platform : {"windows", "macos", "linux", "android"}) {
      const auto g = genericStartupGuidance(category, QString::fromLatin1(platform));
      const std::string where = memberName(category).toStdString() + " on " + platform;
      EXPECT_FALSE(g.summary.isEmpty()) << where;
      EXPECT_FALSE(g.causes.isEmpty()) << where;
      EXPECT_FALSE(g.steps.isEmpty()) << where;
      // Chinese everywhere: a text without its table entry would fall back to English.
      for (const QString& text : QStringList{g.title, g.summary} + g.causes + g.steps)
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
            << where << ": " << text.toStdString();
    }
    titles.insert(genericStartupGuidance(category, QStringLiteral("linux")).title);
  }
  EXPECT_EQ(titles.size(), std::size(categories));
}

TEST_F(StartupFailureTextsTest, LinuxGuidanceNamesNoWindowsFilesOrInstallers) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  struct Case {
    C category;
    const char* platform;
    bool windowsWords;  // dll, the full installer, the portable version
    const char* linuxWord;
  };
  const QRegularExpression windowsWords(QStringLiteral("\\.dll|full installer|portable version"));
  for (const Case& c : {Case{C::sqliteRuntimeUnavailable, "linux", false, "libsqlite3"},
                        Case{C::sqliteRuntimeUnavailable, "windows", true, nullptr},
                        Case{C::missingDependency, "linux", false, "package manager"},
                        Case{C::missingDependency, "windows", true, nullptr}}) {
    const auto g = genericStartupGuidance(c.category, QString::fromLatin1(c.platform));
    const QString all = (g.causes + g.steps).join(QLatin1Char('\n'));
    const std::string where = memberName(c.category).toStdString() + " on " + c.platform;
    EXPECT_EQ(all.contains(windowsWords), c.windowsWords) << where << "\n" << all.toStdString();
    if (c.linuxWord) {
      EXPECT_TRUE(all.contains(QString::fromLatin1(c.linuxWord))) << where;
    }
  }
}

TEST_F(StartupFailureTextsTest, TextsFollowALanguageChangeAndTheActionsKeepTheirKinds) {
  StartupDeviceInfo device;
  device.platform = QStringLiteral("windows");
  const StartupError sqlite = err("[sqlite-runtime] reason=bindings_failed");
  const auto chinese = analyzeStartupFailure(device, sqlite, QString(), S::runApp);
  EXPECT_EQ(chinese.title, QStringLiteral("数据库组件缺失或不兼容"));

  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  const auto english = analyzeStartupFailure(device, sqlite, QString(), S::runApp);
  EXPECT_EQ(english.category, C::sqliteRuntimeUnavailable);
  EXPECT_EQ(english.title, QStringLiteral("The database component is missing or incompatible"));
  EXPECT_EQ(english.steps.first(),
            QStringLiteral("Click \"Open install folder\" and check whether sqlite3.dll is there."));
  EXPECT_EQ(labels(english),
            (QStringList{"Open install folder", "Copy diagnostics", "Contact support", "Exit"}));
  ASSERT_EQ(english.actions.size(), chinese.actions.size());
  for (int i = 0; i < english.actions.size(); ++i)
    EXPECT_EQ(english.actions[i].kind, chinese.actions[i].kind) << i;
  // The step names the button by the label the button shows.
  EXPECT_TRUE(english.steps.first().contains(english.actions.first().label));
  EXPECT_TRUE(chinese.steps.first().contains(chinese.actions.first().label));
}

TEST(StartupFailureDigest, BoundsAndRedaction) {
  StartupDeviceInfo device;
  const QString longText(5000, QLatin1Char('x'));
  QString digest = buildRedactedDigest(S::runApp, C::unknown, {"E", longText}, QString(), device);
  EXPECT_TRUE(digest.contains(QStringLiteral("... (2952 more chars truncated)")));

  QStringList ten, eleven;
  for (int i = 0; i < 10; ++i) ten << QStringLiteral("frame %1").arg(i);
  eleven = ten;
  eleven << QStringLiteral("frame 10");
  digest = buildRedactedDigest(S::runApp, C::unknown, err("e"), ten.join('\n'), device);
  EXPECT_FALSE(digest.contains(QStringLiteral("more frames")));
  EXPECT_TRUE(digest.endsWith(QStringLiteral("frame 9")));
  digest = buildRedactedDigest(S::runApp, C::unknown, err("e"), eleven.join('\n'), device);
  EXPECT_TRUE(digest.endsWith(QStringLiteral("frame 9\n... (1 more frames)")));

  digest = buildRedactedDigest(
      S::runApp, C::unknown,
      err("fetch https://alice:s3cret@example.com/x from 10.1.2.3 in /home/alice/data for "
          "bob@example.org Bearer abc.def {\"token\": \"zz\"}"),
      QString(), device);
  EXPECT_TRUE(digest.contains(QStringLiteral("https://<redacted>:<redacted>@example.com/x")));
  EXPECT_TRUE(digest.contains(QStringLiteral("<ip>")));
  EXPECT_TRUE(digest.contains(QStringLiteral("/home/<user>/data")));
  EXPECT_TRUE(digest.contains(QStringLiteral("<email>")));
  EXPECT_TRUE(digest.contains(QStringLiteral("Bearer <redacted>")));
  for (const char* secret : {"s3cret", "alice", "10.1.2.3", "abc.def", "zz"})
    EXPECT_FALSE(digest.contains(QString::fromUtf8(secret))) << secret;
  EXPECT_TRUE(digest.startsWith(QStringLiteral("brand: Quorvex\nversion: unknown")));
}

TEST(StartupFailureRecordText, DigestGivesWayAboveTheLimit) {
  StartupFailureRecord record;
  record.timestampMs = 1;
  record.stage = QStringLiteral("runApp");
  record.category = QStringLiteral("unknown");
  const qsizetype base = record.encode().size();
  record.redactedDigest = QString(kStartupFailureRecordLimit - base, QLatin1Char('d'));
  EXPECT_EQ(record.encode().size(), kStartupFailureRecordLimit);
  EXPECT_TRUE(record.encode().contains(record.redactedDigest));
  record.redactedDigest += QLatin1Char('d');
  EXPECT_TRUE(record.encode().contains(QStringLiteral("\"redacted_digest\":\"{...truncated...}\"")));

  const auto j = nlohmann::ordered_json::parse(record.encode().toStdString());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "timestamp_ms", "brand", "version", "build_id",
                                            "platform", "stage", "category", "title", "summary",
                                            "redacted_digest"}));
}

class StartupFailureWriteTest : public test::TempHomeTest {};

TEST_F(StartupFailureWriteTest, RecordGoesToTheDataFolderAndIsReadBack) {
  StartupFailureRecord record;
  record.timestampMs = 1234;
  record.stage = QStringLiteral("openDatabase");
  record.category = QStringLiteral("fileCorruption");
  EXPECT_EQ(test::waitRethrow(writeStartupFailureRecord(record)),
            StartupFailureWriteOutcome::written);
  EXPECT_TRUE(QFile::exists(home_.supportDir() + "/Quorvex_startup_failure.json"));
  const auto previous = test::waitRethrow(readPreviousStartupFailure());
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->record.stage, QStringLiteral("openDatabase"));
  EXPECT_EQ(previous->record.timestampMs, 1234);
}

// A record reached through a link is not read: the link may point at any
// file, another user's included.
TEST_F(StartupFailureWriteTest, ARecordBehindALinkIsNotRead) {
  StartupFailureRecord record;
  record.timestampMs = 99;
  ASSERT_EQ(test::waitRethrow(writeStartupFailureRecord(record)), StartupFailureWriteOutcome::written);
  const QString path = home_.supportDir() + "/Quorvex_startup_failure.json";
  const QString elsewhere = home_.root() + "/elsewhere.json";
  ASSERT_TRUE(QFile::rename(path, elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, path));
  home_.context().service<StartupFailureRecordPlace>().setDataDirReader(
      [dir = home_.supportDir()]() -> QCoro::Task<QString> { co_return dir; });
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(test::waitRethrow(readPreviousStartupFailure()).has_value());
  // The same file in its place is read.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::rename(elsewhere, path));
  EXPECT_TRUE(test::waitRethrow(readPreviousStartupFailure()).has_value());
  if (!savedRuntime.isNull()) qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST_F(StartupFailureWriteTest, UnknownDataFolderFallsBackToAPrivateFolderOfTheUser) {
  home_.context().service<StartupFailureRecordPlace>().setDataDirReader(
      []() -> QCoro::Task<QString> { co_return QString(); });
  // A runtime folder that others may read is not used.
  const QString shared = home_.root() + "/run";
  QDir().mkpath(shared);
  ::chmod(shared.toLocal8Bit().constData(), 0755);
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_RUNTIME_DIR", shared.toLocal8Bit());
  qunsetenv("XDG_CACHE_HOME");
  StartupFailureRecord record;
  record.timestampMs = 5;
  EXPECT_EQ(test::waitRethrow(writeStartupFailureRecord(record)),
            StartupFailureWriteOutcome::written);
  auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  };
  restore("XDG_RUNTIME_DIR", savedRuntime);
  EXPECT_FALSE(QFile::exists(shared + "/Quorvex_startup_failure.json"));
  const QString fallback = home_.home() + "/.cache/Quorvex";
  EXPECT_TRUE(QFile::exists(fallback + "/Quorvex_startup_failure.json"));
  struct stat st {};
  ASSERT_EQ(::stat(fallback.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(test::waitRethrow(readPreviousStartupFailure()).has_value());
  restore("XDG_RUNTIME_DIR", savedRuntime);
  restore("XDG_CACHE_HOME", savedCache);
}

}  // namespace
}  // namespace quorvex
