// The schema as created in a real file, the column encodings and the
// tolerant reading of the JSON columns.
#include <gtest/gtest.h>

#include "database/db_test_support.h"
#include "foundation/app_context.h"
#include "foundation/recovery/recovery_notices.h"
#include "database/db_rows.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::DatabaseTest;
using test::makeProfile;
using test::waitRethrow;

TEST_F(DatabaseTest, SchemaHasTheFourTablesTheIndexAndVersionOne) {
  // Ordering by rowid gives the order of creation. Names starting with sqlite_ are left out
  // because SQLite makes those itself, such as the automatic index behind a text primary key.
  const QStringList entities = column(
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
      "ORDER BY rowid");
  EXPECT_EQ(entities, (QStringList{"table profiles", "table scripts", "table rules",
                                   "table profile_rule_mapping", "index idx_profile_scene_order"}));
  EXPECT_EQ(column("PRAGMA user_version"), QStringList{"1"});
  // The position of each column is part of the check, not just its name; a column moved or added
  // anywhere breaks this text.
  EXPECT_EQ(column("SELECT group_concat(name, ',') FROM pragma_table_info('profiles')"),
            QStringList{"id,label,current_group_name,url,last_update_date,overwrite_type,"
                        "script_id,auto_update_duration_millis,subscription_info,auto_update,"
                        "selected_map,unfold_set,order"});
  // The order matters: profile and scene narrow the rows down, and within them the index is
  // already sorted by "order".
  EXPECT_EQ(
      column("SELECT group_concat(name, ',') FROM pragma_index_info('idx_profile_scene_order')"),
      QStringList{"profile_id,scene,order"});
}

TEST_F(DatabaseTest, AProfileRoundTripsWithItsEncodings) {
  // Two values are chosen to lose precision on the way: the date carries 900 ms and the duration
  // 999 microseconds.
  Profile p = makeProfile(7, "Home", 3);
  p.currentGroupName = QStringLiteral("Proxy");
  p.lastUpdateDate = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 900));
  p.autoUpdateDuration = std::chrono::microseconds(90'061'999);  // 90061.999 ms
  p.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
  p.autoUpdate = false;
  p.selectedMap.insert("Proxy", "Tokyo 1");
  p.unfoldSet.insert("Proxy");
  p.overwriteType = OverwriteType::script;
  p.scriptId = 12;
  waitRethrow(db().insertOrUpdate(profileToCompanion(p)));

  // Read as raw columns, so the stored form is checked apart from the decoder. An encoder and
  // decoder that share a mistake would still pass the round trip below.
  const SqlRow raw = rows("SELECT * FROM profiles").first();
  EXPECT_EQ(sqlValueText(*raw.find("last_update_date")),
            QString::number(QDateTime(QDate(2024, 5, 1), QTime(12, 0)).toSecsSinceEpoch()));
  // 90061999 microseconds are 90061.999 ms; the fraction is cut, not rounded up to 90062.
  EXPECT_EQ(sqlValueText(*raw.find("auto_update_duration_millis")), "90061");
  EXPECT_EQ(sqlValueText(*raw.find("auto_update")), "0");
  EXPECT_EQ(sqlValueText(*raw.find("overwrite_type")), "script");
  EXPECT_EQ(sqlValueText(*raw.find("selected_map")), R"({"Proxy":"Tokyo 1"})");
  EXPECT_EQ(sqlValueText(*raw.find("unfold_set")), R"(["Proxy"])");
  EXPECT_EQ(sqlValueText(*raw.find("subscription_info")),
            R"({"upload":1,"download":2,"total":3,"expire":4})");

  const Profile back = waitRethrow(db().profilesAccessor().profilesInOrder()).first();
  // Only the date and the duration differ from what was written; every other field must come back
  // unchanged.
  Profile expected = p;
  expected.lastUpdateDate = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
  expected.autoUpdateDuration = std::chrono::milliseconds(90061);
  EXPECT_EQ(back, expected);
}

TEST_F(DatabaseTest, EmptyMapAndSetStoreAsEmptyJsonAndReadBackWithoutNotices) {
  waitRethrow(db().insertOrUpdate(profileToCompanion(makeProfile(1, "a"))));
  // The columns hold "{}" and "[]" and not NULL: joining a NULL with || would give NULL for the
  // whole text.
  EXPECT_EQ(column("SELECT selected_map || ' ' || unfold_set FROM profiles"), QStringList{"{} []"});
  auto& board = home_.context().service<RecoveryNoticeBoard>();
  const Profile back = waitRethrow(db().profilesAccessor().profilesInOrder()).first();
  EXPECT_TRUE(back.selectedMap.isEmpty());
  EXPECT_TRUE(back.unfoldSet.isEmpty());
  // Revision 0 means nothing was posted to the board, so empty values do not count as damage.
  EXPECT_EQ(board.state().revision, 0);
}

TEST_F(DatabaseTest, DamagedJsonColumnsReadAsDefaultsWithNotices) {
  struct Case {
    const char* name;
    const char* selectedMap;
    const char* unfoldSet;
    // Without a value the column is stored as NULL, which reads as no subscription and gives no
    // notice.
    std::optional<const char*> subscription;
    OrderedMap<QString, QString> expectedMap;
    OrderedSet<QString> expectedSet;
    std::optional<SubscriptionInfo> expectedInfo;
    QList<RecoveryNotice> notices;
  };
  // A column of the wrong shape falls back whole, and its notice names the column. A single bad
  // entry is dropped and named by key or index: in ["g1", 2, "g1"] the 2 is unfoldSet[1], while
  // the repeated g1 merges silently. Subscription info differs: {"upload": 1.9} gives 1 with the
  // missing members 0 and no notice, but a text member discards the whole value.
  const Case cases[] = {
      {"selected map that is a list",
       "[1]",
       "[]",
       std::nullopt,
       {},
       {},
       std::nullopt,
       {{"profiles.selectedMap", true}}},
      {"selected map that is not JSON",
       "{oops",
       "[]",
       std::nullopt,
       {},
       {},
       std::nullopt,
       {{"profiles.selectedMap", true}}},
      {"selected map with a number entry",
       R"({"a":"b","c":1})",
       "[]",
       std::nullopt,
       {{"a", "b"}},
       {},
       std::nullopt,
       {{"profiles.selectedMap.c", true}}},
      {"unfold set with a number and a duplicate",
       "{}",
       R"(["g1", 2, "g1"])",
       std::nullopt,
       {},
       {"g1"},
       std::nullopt,
       {{"profiles.unfoldSet[1]", false}}},
      {"unfold set that is an object",
       "{}",
       R"({"g":1})",
       std::nullopt,
       {},
       {},
       std::nullopt,
       {{"profiles.unfoldSet", false}}},
      {"subscription with one real number",
       "{}",
       "[]",
       R"({"upload": 1.9})",
       {},
       {},
       SubscriptionInfo{1, 0, 0, 0},
       {}},
      {"subscription with a text member",
       "{}",
       "[]",
       R"({"upload": "lots"})",
       {},
       {},
       std::nullopt,
       {{"profiles.subscriptionInfo", false}}},
      {"subscription that is not JSON",
       "{}",
       "[]",
       "nope",
       {},
       {},
       std::nullopt,
       {{"profiles.subscriptionInfo", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case inserts id 1, so the row of the case before has to go first.
    exec("DELETE FROM profiles");
    // Written as raw SQL because the normal path encodes the values itself and would never store
    // broken JSON.
    exec(
        "INSERT INTO profiles (id, label, url, overwrite_type, auto_update_duration_millis, "
        "auto_update, selected_map, unfold_set, subscription_info) "
        "VALUES (1, 'p', 'u', 'standard', 0, 1, ?, ?, ?)",
        {QString(c.selectedMap), QString(c.unfoldSet),
         c.subscription ? SqlValue(QString(*c.subscription)) : SqlValue(SqlNull{})});
    // The collector is open only around this one read, so the notices compared below belong to
    // this case.
    auto& collector = home_.context().service<RecoveryNoticeCollector>();
    collector.begin();
    const QList<Profile> read = waitRethrow(db().profilesAccessor().profilesInOrder());
    const QList<RecoveryNotice> notices = collector.end(std::nullopt);
    // Damage in one column must not cost the row, and read[0] below needs it to be there.
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].selectedMap, c.expectedMap);
    EXPECT_EQ(read[0].unfoldSet, c.expectedSet);
    EXPECT_EQ(read[0].subscriptionInfo, c.expectedInfo);
    EXPECT_EQ(notices, c.notices);
  }
}

TEST_F(DatabaseTest, DamageLogNamesTheColumnButNeverACredential) {
  test::LogCapture logs;
  exec(
      "INSERT INTO profiles (id, label, url, overwrite_type, auto_update_duration_millis, "
      "auto_update, selected_map, unfold_set) VALUES (1, 'p', 'u', 'standard', 0, 1, ?, '[]')",
      {QString(R"({"password":"hunter2-secret","x":1})")});
  // The entry x is discarded for being a number, so the column is logged as damaged. Its raw text
  // also holds the password, which must not come along.
  waitRethrow(db().profilesAccessor().profilesInOrder());
  EXPECT_TRUE(logs.contains("[settings-recovery] column=profiles.selectedMap", LogLevel::warning));
  EXPECT_TRUE(logs.contains("discarded=profiles.selectedMap.x dropped-count=1"));
  EXPECT_FALSE(logs.mentions("hunter2-secret"));
}

// The note a damaged column leaves: the column, the error and the length,
// and only for text without credential-like keys its digest and raw text.
TEST_F(DatabaseTest, ColumnNotesShowDigestAndRawTextOnlyWithoutCredentials) {
  // 117 letters, two quotes and two brackets make 121 characters, one more than the log shows. As
  // a list in place of a map it also counts as damage, so that the raw text is logged at all.
  const QString long121 = QStringLiteral("[") + QString(117, 'x').prepend('"').append('"') + QStringLiteral("]");
  ASSERT_EQ(long121.size(), 121);
  struct Case {
    const char* name;
    // Picks the decoder for the case, and with it the column name expected in the log.
    bool selectedMap;  // else the unfold set
    QString text;
    QStringList logged;
    QStringList notLogged;
    int kept;
  };
  // In the first case the password sits in an object inside the list, and the note still leaves
  // out digest and raw text; only the length, 22, is given. The long text keeps its first 120
  // characters, so the closing bracket gives way to an ellipsis.
  const Case cases[] = {
      {"bad map holding a password", true, QStringLiteral(R"([{"password":"pw-77"}])"),
       {"column=profiles.selectedMap error=expected JSON object length=22"}, {" sha256=", " raw=", "pw-77"}, 0},
      {"a list for the map", true, QStringLiteral("[]"), {"error=expected JSON object"}, {}, 0},
      {"an empty map is no damage", true, QStringLiteral("{}"), {}, {"column="}, 0},
      {"a number among the texts", false, QStringLiteral(R"(["a",1,"b"])"),
       {"error=non-string set entry", " sha256=", R"( raw=["a",1,"b"])", "discarded=profiles.unfoldSet[1] dropped-count=1"},
       {}, 2},
      {"a long raw text is cut", true, long121, {QString(" raw=") + long121.left(120) + QChar(0x2026)}, {}, 0},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    // A capture of its own for each case, so that the texts that must not appear are not found in
    // an earlier case's output.
    test::LogCapture logs;
    // The decoders are called directly, without a table in between; the number of entries kept
    // shows what survived the damage.
    const int kept = c.selectedMap ? int(decodeSelectedMap(c.text).size()) : int(decodeUnfoldSet(c.text).size());
    EXPECT_EQ(kept, c.kept) << c.name;
    for (const QString& t : c.logged) EXPECT_TRUE(logs.contains(t)) << c.name << ": " << t.toStdString();
    for (const QString& t : c.notLogged) EXPECT_FALSE(logs.contains(t)) << c.name << ": " << t.toStdString();
  }
}

TEST_F(DatabaseTest, RowsTheRecordsCannotHoldFailTheWholeQuery) {
  struct Case {
    const char* name;
    const char* sql;
  };
  // Unlike broken JSON, an unknown enum text has no default to fall back on, so the read fails
  // instead of returning a guess.
  const Case cases[] = {
      {"unknown overwrite type",
       "INSERT INTO profiles (id, label, url, overwrite_type, auto_update_duration_millis, "
       "auto_update, selected_map, unfold_set) VALUES (1, 'p', 'u', 'merge', 0, 1, '{}', '[]')"},
      {"unknown link scene",
       "INSERT INTO profile_rule_mapping (id, rule_id, scene) VALUES ('1_x', 1, 'paused')"},
  };
  // The link below points at rule 1, so the rule must exist for the query to reach the link's
  // scene.
  addRule(1, "DOMAIN,a.com,DIRECT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM profiles");
    exec("DELETE FROM profile_rule_mapping");
    exec(c.sql);
    // Both reads run in each case. With the bad link, profiles is empty and its read passes, so
    // the error comes from the rules; with the bad profile the first read already throws.
    auto readBoth = [&] {
      waitRethrow(db().profilesAccessor().profilesInOrder());
      waitRethrow(db().rulesAccessor().rulesForScope(std::nullopt));
    };
    EXPECT_THROW(readBoth(), DatabaseReadError);
  }
}

TEST_F(DatabaseTest, TheTableRefusesWhatItsConstraintsForbid) {
  // Everything but auto_update is valid here; its value 2 is neither 0 nor 1, and SQLite itself
  // refuses the row.
  EXPECT_THROW(exec("INSERT INTO profiles (id, label, url, overwrite_type, "
                    "auto_update_duration_millis, auto_update, selected_map, unfold_set) "
                    "VALUES (1, 'p', 'u', 'standard', 0, 2, '{}', '[]')"),
               SqliteError);
  ProfilesCompanion missingLabel = profileToCompanion(makeProfile(1, "p"));
  // An absent value differs from an empty text: the column is not supplied at all. This is caught
  // as InvalidDataError, not as an SqliteError from the database.
  missingLabel.label = Value<QString>::absent();
  try {
    waitRethrow(db().insertOrUpdate(missingLabel));
    ADD_FAILURE() << "a profile without a label was written";
  } catch (const InvalidDataError& e) {
    EXPECT_TRUE(QString(e.what()).contains("label: This value was required, but isn't present"))
        << e.what();
  }
  // Neither attempt may leave a row behind.
  EXPECT_EQ(count("profiles"), 0);
}

TEST(ProfileRuleLinkKey, LeavesOutWhatIsAbsent) {
  struct Case {
    ProfileRuleLink link;
    const char* key;
  };
  // The parts are joined with '_' and an absent one takes its separator with it: no profile gives
  // "17_added", not "_17_added". The rule id is present in every key.
  const Case cases[] = {
      {{3, 17, RuleScene::disabled, {}}, "3_17_disabled"},
      {{3, 17, RuleScene::added, {}}, "3_17_added"},
      {{std::nullopt, 17, RuleScene::added, {}}, "17_added"},
      {{std::nullopt, 17, std::nullopt, {}}, "17"},
      {{3, 17, std::nullopt, {}}, "3_17"},
  };
  for (const Case& c : cases) EXPECT_EQ(profileRuleLinkKey(c.link), c.key);
}

TEST(DatabaseDateTimes, SecondsAreRoundedDownAlsoBeforeTheEpoch) {
  EXPECT_EQ(dateTimeToSeconds(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)), 1);
  // -1.5 s goes down to -2; plain integer division would cut it to -1 and move the time forward.
  EXPECT_EQ(dateTimeToSeconds(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -2);
  EXPECT_EQ(dateTimeFromSeconds(60).timeSpec(), Qt::LocalTime);
}

}  // namespace
}  // namespace quorvex
