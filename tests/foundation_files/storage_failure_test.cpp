#include <QDateTime>
#include <cerrno>

#include "foundation/files/file_system_error.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using Kind = StorageFailureKind;
using Site = LocalStorageSite;

TEST(ClassifyStorageFailure, ByCodeFirstThenByText) {
  struct Case {
    QString text;
    Kind kind;
    std::optional<int> code;
  };
  const Case cases[] = {
      {FileSystemError("Cannot write file", "/d/config.yaml", ENOSPC).text(), Kind::noSpace, 28},
      {FileSystemError("Cannot write file", "/d/config.yaml", EDQUOT).text(), Kind::quota, 122},
      {"OS Error: No such file or directory, errno=2", Kind::notStorage, 2},
      // The first code that means exhaustion wins, even after another code.
      {"rename failed (errno = 2) after write failed (errno = 28)", Kind::noSpace, 28},
      {"errno = 280", Kind::notStorage, 280},
      {"errno = 99999999999", Kind::notStorage, std::nullopt},
      // Without a code, the words decide; a code always beats the words.
      {"Disk QUOTA exceeded", Kind::quota, std::nullopt},
      {"write: No space left on device", Kind::noSpace, std::nullopt},
      {"磁盘空间不足", Kind::noSpace, std::nullopt},
      {"There is not enough space on the disk.", Kind::noSpace, std::nullopt},
      {"No space left on device (errno = 13)", Kind::notStorage, 13},
      {"Permission denied", Kind::notStorage, std::nullopt},
      {"", Kind::notStorage, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto got = classifyStorageFailure(c.text, "linux");
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.osCode, c.code);
  }
  EXPECT_EQ(classifyStorageFailure("errno = 28", "linux").toString(),
            "StorageFailureClassification(noSpace, osCode=28)");
  EXPECT_EQ(classifyStorageFailure("fine", "linux").toString(),
            "StorageFailureClassification(notStorage, osCode=null)");
}

TEST(ClassifyStorageFailure, PlatformCodeTable) {
  struct Case {
    int code;
    const char* platform;
    Kind kind;
  };
  const Case cases[] = {
      {112, "windows", Kind::noSpace}, {39, "windows", Kind::noSpace},
      {1295, "windows", Kind::quota},  {28, "windows", Kind::notStorage},
      {28, "macos", Kind::noSpace},    {69, "macos", Kind::quota},
      {69, "ios", Kind::quota},        {122, "macos", Kind::notStorage},
      {28, "linux", Kind::noSpace},    {122, "linux", Kind::quota},
      {122, "android", Kind::quota},   {69, "linux", Kind::notStorage},
      {28, "fuchsia", Kind::noSpace},  {122, "fuchsia", Kind::notStorage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.platform);
    EXPECT_EQ(storageFailureKindForOsCode(c.code, c.platform), c.kind);
  }
}

class TrackerTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  test::LogCapture logs_;
  LocalStorageFailureTracker& tracker_ = localStorageFailureTracker();
  const QString full_ = FileSystemError("Cannot write file", "/s/config.yaml", ENOSPC).text();
};

TEST_F(TrackerTest, ReportResolveAndReportAgainCountsEachFailure) {
  tracker_.report(Site::fixedConfig, full_);
  const auto first = tracker_.blockingFailure();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, Kind::noSpace);
  EXPECT_EQ(first->osCode, 28);
  EXPECT_EQ(first->path, QString("/s/config.yaml"));  // read back from the error text
  EXPECT_EQ(first->at, clock_.now());
  EXPECT_EQ(tracker_.revisionValue(), 1);
  EXPECT_TRUE(
      logs_.contains("[local-storage] fixedConfig 写入失败(第 1 次) kind=noSpace "
                     "os_code=28 blocks_config_load=true path=/s/config.yaml: " +
                         full_,
                     LogLevel::warning));

  tracker_.resolve(Site::fixedConfig);
  EXPECT_FALSE(tracker_.hasBlockingFailure());
  EXPECT_EQ(tracker_.revisionValue(), 2);
  EXPECT_TRUE(logs_.contains("[local-storage] fixedConfig 已恢复写入", LogLevel::info));

  tracker_.report(Site::fixedConfig, "disk quota exceeded", QString("/given"));
  EXPECT_EQ(tracker_.blockingFailure()->path, QString("/given"));
  EXPECT_EQ(tracker_.failureCount(Site::fixedConfig), 2);
  EXPECT_TRUE(logs_.contains(
      "fixedConfig 写入失败(第 2 次) kind=quota os_code=null blocks_config_load=true path=/given"));
}

TEST_F(TrackerTest, IgnoresWhatIsNotExhaustionAndResolvesOfNothing) {
  tracker_.report(Site::prepareRead, "Cannot open file (OS Error: x, errno = 2)");
  tracker_.resolve(Site::prepareRead);
  tracker_.resolveAll();
  EXPECT_EQ(tracker_.revisionValue(), 0);
  EXPECT_EQ(tracker_.failureCount(Site::prepareRead), 0);
  EXPECT_TRUE(logs_.lines().isEmpty()) << logs_.lines().join('\n').toStdString();
}

TEST_F(TrackerTest, BlockingFailureIsTheLatestOfTheBlockingSites) {
  tracker_.report(Site::handoffCarrier, full_);
  EXPECT_FALSE(tracker_.hasBlockingFailure());
  EXPECT_EQ(tracker_.failureCount(Site::handoffCarrier), 1);
  EXPECT_TRUE(logs_.contains("blocks_config_load=false"));

  // Equal times: the first in map order.
  tracker_.report(Site::prepareRead, full_);
  tracker_.report(Site::fixedConfig, full_);
  EXPECT_EQ(tracker_.blockingFailure()->site, Site::prepareRead);

  clock_.advance(std::chrono::seconds(5));
  tracker_.report(Site::fixedConfig, full_);
  EXPECT_EQ(tracker_.blockingFailure()->site, Site::fixedConfig);
  clock_.advance(std::chrono::seconds(5));
  tracker_.report(Site::handoffCarrier, full_);  // latest, but never blocking
  EXPECT_EQ(tracker_.blockingFailure()->site, Site::fixedConfig);
}

TEST_F(TrackerTest, ResolveAllKeepsCountsAndSnapshotShowsTheRegister) {
  tracker_.report(Site::prepareRead, full_);
  tracker_.report(Site::handoffCarrier, "no space left", QString("/h/.handoff-1.bin"));
  const QString at = QDateTime::fromMSecsSinceEpoch(test::FakeClock::kDefaultWallMs)
                         .toString("yyyy-MM-ddTHH:mm:ss.zzz");
  EXPECT_EQ(QString::fromStdString(tracker_.snapshot().dump()),
            QString(R"({"has_blocking_fault":true,"faults":[)"
                    R"({"site":"prepareRead","kind":"noSpace","os_code":28,)"
                    R"("path":"/s/config.yaml","at":"%1"},)"
                    R"({"site":"handoffCarrier","kind":"noSpace","os_code":null,)"
                    R"("path":"/h/.handoff-1.bin","at":"%1"}],)"
                    R"("failure_counts":{"prepareRead":1,"handoffCarrier":1},)"
                    R"("prefs_flush_failures":0,"prefs_flush_last_os_code":null})")
                .arg(at));

  tracker_.resolveAll();
  EXPECT_TRUE(
      logs_.contains("[local-storage] 线路配置已重新应用,清除全部记录: prepareRead,handoffCarrier",
                     LogLevel::info));
  EXPECT_TRUE(tracker_.failures().empty());
  EXPECT_EQ(tracker_.failureCount(Site::prepareRead), 1);
  EXPECT_EQ(tracker_.snapshot()["has_blocking_fault"], false);
}

TEST_F(TrackerTest, RevisionObserversSeeTheChangeAlreadyMade) {
  std::vector<std::size_t> seen;
  auto watch =
      tracker_.revision().onValueChanged([&] { seen.push_back(tracker_.failures().size()); });
  tracker_.report(Site::fixedConfig, full_);
  tracker_.report(Site::prepareRead, full_);
  tracker_.resolve(Site::fixedConfig);
  tracker_.resolveAll();
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 1, 0}));
}

// The record's part of the diagnostics snapshot, key by key.
TEST(StorageFailureRecordJson, WrittenForm) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(test::FakeClock::kDefaultWallMs + 7);
  const QString atText = at.toString("yyyy-MM-ddTHH:mm:ss.zzz");
  const std::pair<StorageFailureRecord, QString> cases[] = {
      {{Site::fixedConfig, Kind::quota, 122, QString("/d/配置 \"1\".yaml"), at},
       R"({"site":"fixedConfig","kind":"quota","os_code":122,"path":"/d/配置 \"1\".yaml","at":"%1"})"},
      {{Site::handoffCarrier, Kind::noSpace, std::nullopt, std::nullopt, at},
       R"({"site":"handoffCarrier","kind":"noSpace","os_code":null,"path":null,"at":"%1"})"},
      {{Site::prepareRead, Kind::notStorage, 0, QString(), at.toUTC()},
       R"({"site":"prepareRead","kind":"notStorage","os_code":0,"path":"","at":"%1"})"},
  };
  for (const auto& [record, expected] : cases)
    EXPECT_EQ(QString::fromStdString(record.toJson().dump()), expected.arg(atText));
}

}  // namespace
}  // namespace quorvex
