#include "foundation/recovery/recovery_notices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "foundation/recovery/recovery_decode.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

class RecoveryNoticesTest : public test::TempHomeTest {
 protected:
  RecoveryNoticeBoard& board() { return AppContext::current().service<RecoveryNoticeBoard>(); }
};

TEST_F(RecoveryNoticesTest, MergeRules) {
  struct Case {
    QList<QList<RecoveryNotice>> merges;
    QList<QString> paths;
    bool notifyUser;
    bool touchesAccessControl;
    int revision;
  };
  const Case cases[] = {
      {{{{"profiles.unfoldSet", false}}, {{"profiles.unfoldSet", false}}},
       {"profiles.unfoldSet"},
       false,
       false,
       2},
      {{{{"vpnProps", true}}}, {"vpnProps"}, true, true, 1},
      {{{{"vpnProps.accessControlProps", false}}}, {"vpnProps.accessControlProps"}, false, true, 1},
      {{{{"vpnProps.accessControlProps.rejectList", true}}},
       {"vpnProps.accessControlProps.rejectList"},
       true,
       false,
       1},
      {{{{"vpnPropsX", true}}}, {"vpnPropsX"}, true, false, 1},
      {{{{"", false}}}, {""}, false, true, 1},
      {{{{"config", true}, {"profiles.selectedMap.Proxy", false}, {"config", false}}},
       {"config", "profiles.selectedMap.Proxy"},
       true,
       false,
       1},
      {{{}, {}}, {}, false, false, 0},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    RecoveryNoticeBoard& b = board();
    QSignalSpy changes(&b, &RecoveryNoticeBoard::stateChanged);
    for (const auto& notices : c.merges) b.mergeNotices(notices);
    EXPECT_EQ(b.state().paths.values(), c.paths);
    EXPECT_EQ(b.state().notifyUser, c.notifyUser);
    EXPECT_EQ(b.state().touchesAccessControl, c.touchesAccessControl);
    EXPECT_EQ(b.state().revision, c.revision);
    EXPECT_EQ(changes.count(), c.revision);  // one notification per merge that changed something
  }
}

TEST_F(RecoveryNoticesTest, DismissalSurvivesLaterMerges) {
  reportSettingsRecovery("config");
  board().dismiss();
  reportSettingsRecovery("themeProps");
  EXPECT_TRUE(board().state().dismissed);
  EXPECT_EQ(board().state().revision, 2);
  EXPECT_EQ(board().state().paths.values(), (QList<QString>{"config", "themeProps"}));
}

TEST_F(RecoveryNoticesTest, PathCovering) {
  EXPECT_TRUE(recoveryPathCovers("", "patchClashConfig.tun.enable"));
  EXPECT_TRUE(recoveryPathCovers("patchClashConfig.tun", "patchClashConfig.tun.enable"));
  EXPECT_TRUE(recoveryPathCovers("patchClashConfig.tun.enable", "patchClashConfig.tun.enable"));
  EXPECT_FALSE(recoveryPathCovers("patchClashConfig.tu", "patchClashConfig.tun.enable"));
  EXPECT_FALSE(recoveryPathCovers("patchClashConfig.tun.enable", "patchClashConfig.tun"));
}

TEST_F(RecoveryNoticesTest, ScopesCollectAndHandOnOnce) {
  QSignalSpy changes(&board(), &RecoveryNoticeBoard::stateChanged);
  QList<RecoveryNotice> seenInside;
  const int result = settingsRecoveryScope(
      [] {
        reportSettingsRecovery("config");
        // A nested scope hands its notices to the outer one, not to the board.
        settingsRecoveryScope(
            [] {
              reportSettingsRecovery("themeProps", false);
              return 0;
            },
            [](int, const QList<RecoveryNotice>&) { return 0; });
        return 7;
      },
      [&](int value, const QList<RecoveryNotice>& notices) {
        seenInside = notices;
        EXPECT_EQ(changes.count(), 0);  // nothing reaches the board while the scope runs
        reportSettingsRecovery("vpnProps.accessControlProps");
        return value + 1;
      });
  EXPECT_EQ(result, 8);
  EXPECT_EQ(seenInside, (QList<RecoveryNotice>{{"config", true}, {"themeProps", false}}));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(board().state().paths.values(),
            (QList<QString>{"config", "themeProps", "vpnProps.accessControlProps"}));
  EXPECT_TRUE(board().state().touchesAccessControl);
  // Outside a scope notices go straight to the board again.
  reportSettingsRecovery("profiles.subscriptionInfo");
  EXPECT_EQ(board().state().revision, 2);
}

TEST_F(RecoveryNoticesTest, AFailingScopeStillHandsOnAndRestoresTheCollector) {
  EXPECT_THROW(settingsRecoveryScope(
                   []() -> int {
                     reportSettingsRecovery("config");
                     throw std::runtime_error("read failed");
                   },
                   [](int v, const QList<RecoveryNotice>&) { return v; }),
               std::runtime_error);
  EXPECT_FALSE(AppContext::current().service<RecoveryNoticeCollector>().active());
  EXPECT_EQ(board().state().paths.values(), QList<QString>{"config"});
}

TEST_F(RecoveryNoticesTest, NoticesFromAWorkerThreadArriveOnTheInterfaceThread) {
  QSignalSpy changes(&board(), &RecoveryNoticeBoard::stateChanged);
  QThread* worker = QThread::create([] { reportSettingsRecovery("profiles.selectedMap.Proxy"); });
  worker->start();
  ASSERT_TRUE(worker->wait(5000));
  delete worker;
  ASSERT_TRUE(changes.wait(5000));
  EXPECT_EQ(board().state().paths.values(), QList<QString>{"profiles.selectedMap.Proxy"});
}

// A reader that wants "n" as a number and "items" as a list of texts, and
// rejects an object with the member "forbidden".
struct Sample {
  int n = 0;
  QList<QString> items;
  QString name;
  static Sample read(const Json& object) {
    if (!object.is_object()) throw JsonReadError({}, "not an object");
    if (object.contains("forbidden")) throw JsonReadError("forbidden", "not allowed");
    Sample s;
    if (object.contains("n")) s.n = rec::readInteger<int>(object["n"]);
    if (object.contains("items")) s.items = object["items"].get<QList<QString>>();
    if (object.contains("nested")) {
      const Json& nested = object["nested"];
      if (!nested.is_object()) throw JsonReadError("nested", "not an object");
      if (nested.contains("name")) s.name = nested["name"].get<QString>();
      if (nested.contains("bad")) throw JsonReadError("nested.bad", "bad");
    }
    return s;
  }
};

TEST_F(RecoveryNoticesTest, DecodeDropsOnlyWhatFails) {
  struct Case {
    const char* json;
    QSet<QString> dropWhole;
    QList<QString> notices;
    int n;
    QList<QString> items;
    QString name;
  };
  const Case cases[] = {
      {R"({"n":3,"items":["a","b"]})", {}, {}, 3, {"a", "b"}, ""},
      {R"({"n":"x","items":["a"]})", {}, {"base.n"}, 0, {"a"}, ""},
      {R"({"n":1,"items":["a",2,"c",null]})",
       {},
       {"base.items[1]", "base.items[3]"},
       1,
       {"a", "c"},
       ""},
      {R"({"n":1,"items":["a",2,"c"]})", {"items"}, {"base.items"}, 1, {}, ""},
      {R"({"forbidden":1,"n":2})", {}, {"base.forbidden"}, 2, {}, ""},
      {R"({"nested":{"name":"k","bad":1},"n":4})", {}, {"base.nested.bad"}, 4, {}, "k"},
      {R"({"nested":5})", {}, {"base.nested"}, 0, {}, ""},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    const Sample s =
        recoveryDecode<Sample>(Json::parse(c.json), "base", &Sample::read, c.dropWhole);
    EXPECT_EQ(s.n, c.n) << c.json;
    EXPECT_EQ(s.items, c.items) << c.json;
    EXPECT_EQ(s.name, c.name) << c.json;
    EXPECT_EQ(board().state().paths.values(), c.notices) << c.json;
  }
}

TEST_F(RecoveryNoticesTest, DecodeFallsBackOrRethrows) {
  const Json notAnObject = Json(5);
  Sample fallback;
  fallback.n = 99;
  EXPECT_EQ(recoveryDecode<Sample>(notAnObject, "base", &Sample::read, {}, fallback).n, 99);
  EXPECT_EQ(board().state().paths.values(), QList<QString>{"base"});
  try {
    recoveryDecode<Sample>(notAnObject, "other", &Sample::read);
    FAIL();
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.message(), "not an object");  // the first failure
  }
  EXPECT_EQ(board().state().paths.values(), (QList<QString>{"base", "other"}));
}

TEST_F(RecoveryNoticesTest, NestedDecodeLeavesTheRepairToTheOuterOne) {
  std::function<Sample(const Json&)> inner = [](const Json& object) {
    return recoveryDecode<Sample>(object, "inner", &Sample::read, {}, Sample{});
  };
  const Sample s =
      recoveryDecode<Sample>(Json::parse(R"({"n":"x","items":["a"]})"), "outer", inner);
  EXPECT_EQ(s.items, QList<QString>{"a"});
  EXPECT_EQ(board().state().paths.values(), QList<QString>{"outer.n"});
}

}  // namespace
}  // namespace quorvex
