// Settings salvage as the log and the notice board see it: what is dropped,
// how it is found within the budgets, and what the log may say about it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/recovery/recovery_decode.h"
#include "foundation/recovery/recovery_notices.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

bool holdsBad(const Json& value) {
  if (value.is_string()) return value.get<std::string>().find("bad") != std::string::npos;
  if (!value.is_object() && !value.is_array()) return false;
  for (const Json& child : value)
    if (holdsBad(child)) return true;
  return false;
}

// Refuses any text containing "bad", anywhere; the error is long.
struct Strict {
  Json kept;
  static Strict read(const Json& object) {
    if (holdsBad(object)) throw std::runtime_error(std::string(250, 'E'));
    return Strict{object};
  }
};

Json items(int count, int badAt) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(i == badAt ? Json("bad") : Json(i));
  return list;
}

QList<QString> noticePaths() { return AppContext::current().service<RecoveryNoticeBoard>().state().paths.values(); }

TEST(SettingsSalvageTest, DropsWhatBreaksTheReaderAndLogsItWithoutSecrets) {
  struct Case {
    const char* name;
    Json raw;
    QSet<QString> atomic;
    QList<QString> notes;
    QStringList logged;
    QStringList notLogged;
  };
  const Case cases[] = {
      {"one bad group in an atomic list drops the whole list",
       Json::parse(R"({"mode":"rule","patchClashConfig":{"proxy-groups":[{"name":"a"},{"name":"bad"}],"port":7890}})"),
       {"patchClashConfig.proxy-groups"},
       {"patchClashConfig.proxy-groups"},
       {"dropped=1 ", "discarded path=patchClashConfig.proxy-groups type=array count=2"},
       {}},
      {"a bad item among the last 8 of 40 is found by bisection",
       Json{{"items", items(40, 36)}},
       {},
       {"items[36]"},
       {"dropped=1 ", " container-limit", "discarded path=items[36] type=string"},
       {}},
      {"a bad item among the first 32 is tried one by one",
       Json{{"items", items(20, 3)}},
       {},
       {"items[3]"},
       {"discarded path=items[3]"},
       {"container-limit"}},
      {"secret-looking keys are logged by kind",
       Json::parse(R"({"client_secret":"bad-s3cr3t","clientSecret":"bad-s3cr3t","db-password":"bad-s3cr3t","n":1})"),
       {},
       {"client_secret", "clientSecret", "db-password"},
       {"discarded path=client_secret type=string", "discarded path=clientSecret type=string",
        "discarded path=db-password type=string", "error=std::runtime_error "},
       {"s3cr3t", "raw="}},
      {"a long error is cut to 200 characters",
       Json{{"n", "bad"}},
       {},
       {"n"},
       {QString("error=") + QString(200, 'E') + QChar(0x2026)},
       {QString(201, 'E')}},
      {"a URL under a plain key is masked",
       Json{{"webdav", "https://alice:pw123@dav.example.com/bad/remote.php?token=zz9"}},
       {},
       {"webdav"},
       {"discarded path=webdav type=string", "dav.example.com"},
       {"pw123", "alice", "zz9"}},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    test::LogCapture logs;
    const Strict read = recoveryDecode<Strict>(c.raw, QString(), &Strict::read, c.atomic);
    EXPECT_FALSE(holdsBad(read.kept)) << c.name;
    EXPECT_EQ(noticePaths(), c.notes) << c.name;
    for (const QString& text : c.logged) EXPECT_TRUE(logs.contains(text)) << c.name << ": " << text.toStdString();
    for (const QString& text : c.notLogged) EXPECT_FALSE(logs.mentions(text)) << c.name << ": " << text.toStdString();
  }
}

TEST(SettingsSalvageTest, TheBisectedListKeepsEveryGoodItemInOrder) {
  test::TempHome home;
  const Strict read = recoveryDecode<Strict>(Json{{"items", items(40, 36)}}, QString(), &Strict::read);
  Json expected = items(40, -1);
  expected.erase(36);
  EXPECT_EQ(read.kept["items"], expected);
}

TEST(SettingsSalvageTest, TheSameNoteIsLoggedOncePerProcess) {
  test::TempHome home;
  test::LogCapture logs;
  const Json raw = Json{{"n", "bad"}, {"m", 2}};
  for (int i = 0; i < 3; ++i) recoveryDecode<Strict>(raw, QStringLiteral("base"), &Strict::read);
  EXPECT_EQ(logs.count("discarded path=base.n "), 1);
  EXPECT_EQ(logs.count("[settings-recovery] path=base probes="), 1);
  // Another value under the same path is news.
  recoveryDecode<Strict>(Json{{"n", "bad too"}}, QStringLiteral("base"), &Strict::read);
  EXPECT_EQ(logs.count("discarded path=base.n "), 2);
}

}  // namespace
}  // namespace quorvex
