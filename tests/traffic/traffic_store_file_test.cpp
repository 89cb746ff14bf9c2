// The sealed history file: size caps with degrade levels, the backup kept
// by the writer, and the load that recovers from damage without losing
// anything: a bad copy is moved aside, never overwritten.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <sys/stat.h>

#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "traffic/traffic_store_file.h"

namespace quorvex {
namespace {

using test::LogCapture;
using test::TempHomeTest;

constexpr qint64 kNow = 1704067200000;

SecretBytes testKey() { return SecretBytes(QByteArray(32, 'k')); }

TrafficHistory sampleHistory(qint64 account, qint64 marker) {
  TrafficHistory h = TrafficHistory::init(account, kNow - 1000);
  HostTrafficEntry e;
  e.hour = 474'000 + marker;
  HourTargetEntry t{"app", "host", "node", "MATCH", marker, marker * 2, 1};
  e.targets.insert(t.key(), t);
  h.hours.push_back(e);
  return h;
}

QByteArray sealed(const TrafficHistory& h) {
  HistoryEncodeResult r = encodeHistoryForStore(h.toJson(), testKey(), 0);
  EXPECT_TRUE(r.bytes) << r.error.toStdString();
  return r.bytes.value_or(QByteArray());
}

QString randomName(int length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  QString s;
  for (int i = 0; i < length; ++i) s += QChar(kAlphabet[QRandomGenerator::global()->bounded(64)]);
  return s;
}

// A history of `hours` buckets with `routes` routes of random host names.
TrafficHistory bulkyHistory(int hours, int routes, int nameLength) {
  TrafficHistory h = TrafficHistory::init(7, kNow);
  for (int i = 0; i < hours; ++i) {
    HostTrafficEntry e;
    e.hour = 474'000 + i;
    for (int j = 0; j < routes; ++j) {
      HourTargetEntry t{"app", randomName(nameLength), "node", "MATCH", j + 1, j, 1};
      e.targets.insert(t.key(), t);
    }
    h.hours.push_back(e);
  }
  return h;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(TrafficStoreEncodeTest, SizeCapsDegradeLevelByLevelAndFailAfterTheLast) {
  // Compressible text near the raw cap: written as it is.
  TrafficHistory plain = TrafficHistory::init(7, kNow);
  for (int i = 0; i < 90; ++i) {
    HostTrafficEntry e;
    e.hour = 474'000 + i;
    for (int j = 0; j < 250; ++j) {
      HourTargetEntry t{"app", QStringLiteral("host-%1.example.com").arg(j), "node", "MATCH", j, j, 1};
      e.targets.insert(t.key(), t);
    }
    plain.hours.push_back(e);
  }
  const qsizetype plainRaw = qsizetype(plain.toJson().dump().size());
  ASSERT_GT(plainRaw, 1'100'000);
  ASSERT_LT(plainRaw, kTrafficRawCap);
  HistoryEncodeResult r = encodeHistoryForStore(plain.toJson(), testKey(), 0);
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.rawLength, plainRaw);

  // Over the raw cap: shrunk first.
  TrafficHistory big = plain;
  for (int i = 0; i < 10; ++i) {
    HostTrafficEntry e = plain.hours[i];
    e.hour += 1000;
    big.hours.push_back(e);
  }
  ASSERT_GT(qsizetype(big.toJson().dump().size()), kTrafficRawCap);
  r = encodeHistoryForStore(big.toJson(), testKey(), 0);
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(r.level, 3);
  EXPECT_LE(r.rawLength, kTrafficRawCap);

  // Under the raw cap but poorly compressible: the cipher cap shrinks it.
  r = encodeHistoryForStore(bulkyHistory(40, 200, 100).toJson(), testKey(), 0);
  ASSERT_TRUE(r.bytes);
  EXPECT_GT(r.level, 0);
  EXPECT_LE(r.bytes->size(), kTrafficCipherCap);

  // Sources are never folded: past the cap even at level 5.
  TrafficHistory sources = TrafficHistory::init(7, kNow);
  for (int i = 0; i < 400; ++i) {
    HostTrafficEntry e;
    e.hour = 474'000 + i;
    for (int j = 0; j < 64; ++j) {
      const QString name = randomName(60);
      e.processes.insert(name, HourProcEntry{name, {1, 1}, {}, {}, 1});
    }
    sources.hours.push_back(e);
  }
  r = encodeHistoryForStore(sources.toJson(), testKey(), 2);
  EXPECT_FALSE(r.bytes);
  EXPECT_TRUE(r.error.startsWith("raw ") && r.error.endsWith("B over cap after full degrade"))
      << r.error.toStdString();
}

TEST(TrafficStoreEncodeTest, AStartLevelIsAppliedAndBadDocumentsAreNamed) {
  TrafficHistory h = bulkyHistory(1, 12, 8);
  HistoryEncodeResult r = encodeHistoryForStore(h.toJson(), testKey(), 3);
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(r.level, 3);
  TrafficStoreOpen opened = openTrafficStore(*r.bytes, testKey());
  ASSERT_EQ(opened.status, TrafficDecodeStatus::ok);
  EXPECT_EQ(opened.object["hours"][0]["r"].size(), 10u);
  EXPECT_EQ(h.hours[0].targets.size(), 12) << "the caller's history is not degraded";

  EXPECT_EQ(encodeHistoryForStore(Json{{"v", 1}}, testKey(), 0).error, "storeJson missing acct");
  EXPECT_EQ(encodeHistoryForStore(Json{{"v", 2}, {"acct", 7}}, testKey(), 0).error,
            "storeJson shape invalid");
}

TEST(TrafficStoreEncodeTest, OpeningNamesWhatIsWrongWithTheBytes) {
  QByteArray good = sealed(sampleHistory(7, 1));
  QByteArray flipped = good;
  flipped[20] = char(flipped[20] ^ 0x40);
  qsizetype n = 0;
  SecretBytes gz = gzipCompress("[1,2]", &n);
  QByteArray notObject = crypto::sealAesGcm(gz.view().first(n), testKey());
  QByteArray notGzip = crypto::sealAesGcm("plain text", testKey());
  struct Case {
    const char* name;
    QByteArray bytes;
    TrafficDecodeStatus status;
    const char* reason;
  } cases[] = {
      {"good", good, TrafficDecodeStatus::ok, ""},
      {"flipped", flipped, TrafficDecodeStatus::corrupt, "cipher tag invalid"},
      {"short", good.left(20), TrafficDecodeStatus::corrupt, "cipher shape invalid"},
      {"not gzip", notGzip, TrafficDecodeStatus::corrupt,
       "gzip container invalid or over decompress cap"},
      {"not an object", notObject, TrafficDecodeStatus::corrupt, "top-level not an object"},
  };
  for (const auto& c : cases) {
    TrafficStoreOpen o = openTrafficStore(c.bytes, testKey());
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.reason, c.reason) << c.name;
  }
  // A bomb: 5 MiB of zeros inflates beyond the cap.
  qsizetype bombLength = 0;
  SecretBytes bomb = gzipCompress(QByteArray(5 * 1024 * 1024, '\0'), &bombLength);
  EXPECT_FALSE(gunzipCapped(bomb.view().first(bombLength)));
  EXPECT_FALSE(gunzipCapped(bomb.view().first(bombLength / 2))) << "a cut stream";
}

class TrafficStoreFileTest : public TempHomeTest {
 protected:
  QString folder() const { return home_.root() + "/traffic_sample"; }
  QString path() const { return trafficSampleFilePath(folder(), 7); }
  TrafficStoreLoad load() { return loadTrafficStore(ops_, path(), 7, testKey(), kNow); }
  QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
  FileOps ops_;
};

TEST_F(TrafficStoreFileTest, WritesKeepNoBackupOnceTheNewFileIsIn) {
  writeTrafficStoreFile(ops_, path(), sealed(sampleHistory(7, 1)));
  writeTrafficStoreFile(ops_, path(), sealed(sampleHistory(7, 2)));
  EXPECT_EQ(files(), QStringList{"u7.bin"});
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TrafficStoreLoad l = load();
  ASSERT_EQ(l.result, HydrateResult::ok);
  EXPECT_EQ(*l.history, sampleHistory(7, 2));
  EXPECT_FALSE(l.needsRewrite);
}

TEST_F(TrafficStoreFileTest, DamageFallsBackToTheBackupOrStartsFreshWithoutLosingTheFiles) {
  const QByteArray one = sealed(sampleHistory(7, 1));
  const QByteArray other = sealed(sampleHistory(8, 1));
  QByteArray flipped = one;
  flipped[40] = char(flipped[40] ^ 1);
  struct Case {
    const char* name;
    std::optional<QByteArray> primary;
    std::optional<QByteArray> backup;
    bool recovered;  // from the backup
    bool fresh;
    QStringList after;
    const char* log;
  } cases[] = {
      {"nothing yet", {}, {}, false, true, {}, ""},
      {"truncated, good backup", one.left(one.size() / 2), one, true, false,
       {"u7.bin", "u7.bin.undecryptable-1704067200000"}, "recovered traffic store from .bak"},
      {"only the backup (replace died)", {}, one, true, false, {"u7.bin"},
       "recovered traffic store from .bak"},
      {"flipped, no backup", flipped, {}, false, true, {"u7.bin.undecryptable-1704067200000"},
       "traffic store unreadable (primary+bak); starting fresh"},
      {"another account's file", other, {}, false, true, {"u7.bin.undecryptable-1704067200000"},
       "primary store corrupt (shape invalid); trying .bak"},
      {"over the read limit", QByteArray(kTrafficReadLimit + 1, 'x'), {}, false, true,
       {"u7.bin.undecryptable-1704067200000"}, "primary store corrupt (file over read limit)"},
      {"empty file, bad backup", QByteArray(), flipped, false, true,
       {"u7.bin.bak.undecryptable-1704067200000", "u7.bin.undecryptable-1704067200000"},
       "traffic store unreadable"},
  };
  for (const auto& c : cases) {
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    if (c.primary) writeFile(path(), *c.primary);
    if (c.backup) writeFile(path() + ".bak", *c.backup);
    LogCapture logs;
    TrafficStoreLoad l = load();
    ASSERT_EQ(l.result, HydrateResult::ok) << c.name;
    if (c.recovered) {
      EXPECT_EQ(*l.history, sampleHistory(7, 1)) << c.name;
    }
    if (c.fresh) {
      EXPECT_TRUE(l.history->hours.isEmpty()) << c.name;
      EXPECT_EQ(l.history->collectionStartMs, kNow) << c.name;
    }
    EXPECT_EQ(l.needsRewrite, c.recovered || (!c.after.isEmpty() && c.fresh)) << c.name;
    EXPECT_EQ(files(), c.after) << c.name;
    if (*c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << c.name;
    }
  }
}

// A save lands between the load's look at the missing file and its restore
// of the backup.
class SaveLandsBeforeRestoreOps : public FileOps {
 public:
  QByteArray landed;
  void renameNoReplace(const QString& from, const QString& to) override {
    QFile f(to);
    if (f.open(QIODevice::WriteOnly)) f.write(landed);
    f.close();
    FileOps::renameNoReplace(from, to);
  }
};

TEST_F(TrafficStoreFileTest, TheBackupIsNeverRestoredOverASaveThatLandedMeanwhile) {
  QDir().mkpath(folder());
  writeFile(path() + ".bak", sealed(sampleHistory(7, 1)));
  SaveLandsBeforeRestoreOps racing;
  racing.landed = sealed(sampleHistory(7, 2));
  TrafficStoreLoad l = loadTrafficStore(racing, path(), 7, testKey(), kNow);
  ASSERT_EQ(l.result, HydrateResult::ok);
  EXPECT_EQ(*l.history, sampleHistory(7, 1));
  QFile saved(path());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), racing.landed);
  EXPECT_EQ(files(), (QStringList{"u7.bin", "u7.bin.bak"}));
}

// Reading fails for a reason that may pass: nothing is judged or moved.
class FailingStatusOps : public FileOps {
 public:
  std::optional<FileStatus> status(const QString& path) override {
    if (path.endsWith(".bin")) throw FileSystemError("stat failed", path, EIO);
    return FileOps::status(path);
  }
};

TEST_F(TrafficStoreFileTest, ATransientReadFailureIsNotTakenForDamage) {
  writeTrafficStoreFile(ops_, path(), sealed(sampleHistory(7, 1)));
  FailingStatusOps failing;
  TrafficStoreLoad l = loadTrafficStore(failing, path(), 7, testKey(), kNow);
  EXPECT_EQ(l.result, HydrateResult::transient);
  EXPECT_FALSE(l.history);
  EXPECT_EQ(files(), QStringList{"u7.bin"});
}

TEST_F(TrafficStoreFileTest, ClearingHelpersDeleteAllThreeNamesAndTheFolder) {
  for (const char* suffix : {"", ".tmp", ".bak"}) writeFile(path() + suffix, "x");
  writeFile(folder() + "/u8.bin", "x");
  EXPECT_TRUE(anyTrafficStoreFileExists(ops_, path()));
  deleteTrafficStoreFiles(ops_, path());
  EXPECT_FALSE(anyTrafficStoreFileExists(ops_, path()));
  EXPECT_EQ(files(), QStringList{"u8.bin"});
  EXPECT_TRUE(deleteDirectoryAndConfirm(ops_, folder()));
  EXPECT_FALSE(QFileInfo::exists(folder()));
  EXPECT_TRUE(deleteDirectoryAndConfirm(ops_, folder())) << "a missing folder is gone";
}

}  // namespace
}  // namespace quorvex
