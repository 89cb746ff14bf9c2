/*
 * Drives the system proxy writer against scripted desktop tools and checks the commands it runs,
 * their order and the values they leave. A test picks the desktop through the environment, may add
 * fail or hang rules, then starts or stops the proxy and compares the tools' call log with the
 * writer's backend and failure list. The fixture's tools and a test's own instances share PATH and
 * the desktop variable; the one built last comes first on PATH. The closing tests cover the bypass
 * list and the command labels without running a tool.
 */
#include "tun_proxy/linux_system_proxy_writer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "fake_desktop_tools.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::FakeDesktopTools;
using test::waitRethrow;

const QString kSchema = "org.gnome.system.proxy";

class WriterTest : public test::TempHomeTest {
 protected:
  // Needs the temporary home of the base class, which is initialised before the members here.
  FakeDesktopTools tools_{home_.root() + "/fake"};
  LinuxSystemProxyWriter writer_{std::chrono::milliseconds(2000)};

  bool start(int port, QStringList bypass = {}) {
    return waitRethrow(writer_.startProxy(port, std::move(bypass)));
  }
  bool stop() { return waitRethrow(writer_.stopProxy()); }
};

TEST_F(WriterTest, DesktopValueChoosesTheFamily) {
  // As the cases show, the value is split at colons, and a part selects KDE when, trimmed and
  // without regard to case, it equals kde: "plasma: kde " matches, KDEX does not. An unset or
  // empty value falls to the gnome family.
  struct Case {
    std::optional<QString> desktop;
    LinuxProxyFamily family;
  } cases[] = {
      {std::nullopt, LinuxProxyFamily::gnome},
      {QString(""), LinuxProxyFamily::gnome},
      {QString("ubuntu:GNOME"), LinuxProxyFamily::gnome},
      {QString("X-Cinnamon"), LinuxProxyFamily::gnome},
      {QString("KDE"), LinuxProxyFamily::kde},
      {QString("plasma: kde "), LinuxProxyFamily::kde},
      {QString("Kde:X"), LinuxProxyFamily::kde},
      {QString("KDEX"), LinuxProxyFamily::gnome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("(unset)").toStdString());
    tools_.setDesktop(c.desktop);
    const auto target = waitRethrow(writer_.detectDesktopTarget());
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->kind, c.family);
    EXPECT_EQ(writer_.desktop(), c.desktop);
    if (c.family == LinuxProxyFamily::kde) {
      EXPECT_EQ(target->tool, "kwriteconfig5");
      EXPECT_EQ(target->settingsFile, home_.home() + "/.config/kioslaverc");
    }
  }
}

TEST_F(WriterTest, KdeWithoutHomeOrToolRunsNothing) {
  tools_.setDesktop("KDE");
  for (const char* home : std::initializer_list<const char*>{"", nullptr}) {
    if (home)
      qputenv("HOME", home);
    else
      qunsetenv("HOME");
    EXPECT_FALSE(start(7890));
    EXPECT_EQ(writer_.backend(), "kde:unresolved");
    EXPECT_EQ(writer_.failures(), QStringList{"home:missing"});
  }
  // No fake ran in either round: an unresolved KDE target does not fall back to gsettings.
  EXPECT_TRUE(tools_.calls().empty());
  qputenv("HOME", home_.home().toUtf8());

  // `which` finds neither tool.
  FakeDesktopTools bare(home_.root() + "/bare", {true, false, false});
  bare.setDesktop("KDE");
  // Drops the fixture's folder from PATH; its kwriteconfig5 would otherwise still be found behind
  // the bare one.
  bare.pathFakesThenSystem();
  EXPECT_FALSE(stop());
  EXPECT_EQ(writer_.backend(), "kde:unresolved");
  EXPECT_EQ(writer_.failures(), QStringList{"kde-writer:not-found"});
  EXPECT_TRUE(bare.callsOf("gsettings").empty());

  // Neither probe can run at all: the older tool is assumed.
  bare.pathOnlyFakes();
  const auto target = waitRethrow(writer_.detectDesktopTarget());
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->tool, "kwriteconfig5");
}

TEST_F(WriterTest, KdePrefersVersionSix) {
  FakeDesktopTools both(home_.root() + "/both", {true, true, true});
  both.setDesktop("KDE");
  ASSERT_TRUE(start(7890));
  EXPECT_EQ(writer_.backend(), "kde:kwriteconfig6");
  EXPECT_EQ(both.callsOf("kwriteconfig5").size(), 0u);
  EXPECT_EQ(both.callsOf("kwriteconfig6").size(), 5u);
}

TEST_F(WriterTest, GnomeSetWritesEveryProtocolThenEnables) {
  ASSERT_TRUE(start(7890, {"corp.example", "it's", "back\\slash"}));
  EXPECT_EQ(writer_.backend(), "gnome");
  EXPECT_TRUE(writer_.failures().isEmpty());

  const auto calls = tools_.calls();
  // Three protocols with host and port each, then the bypass list and the mode: 3 * 2 + 2 = 8. The
  // mode comes last, so the desktop does not switch to a half-written proxy.
  ASSERT_EQ(calls.size(), 8u);
  const QStringList expectedLabels = {kSchema + ".http#host",    kSchema + ".http#port",
                                      kSchema + ".https#host",   kSchema + ".https#port",
                                      kSchema + ".socks#host",   kSchema + ".socks#port",
                                      kSchema + "#ignore-hosts", kSchema + "#mode"};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].mid(0, 2), (QStringList{"gsettings", "set"}));
    EXPECT_EQ(commandLabel(calls[i]), expectedLabels[int(i)]);
  }
  EXPECT_EQ(calls[0][4], "127.0.0.1");
  EXPECT_EQ(calls[1][4], "7890");
  EXPECT_EQ(calls[7][4], "manual");
  // Each entry single-quoted, backslashes doubled, quotes escaped.
  EXPECT_EQ(calls[6][4], R"(['corp.example', 'it\'s', 'back\\slash'])");
  EXPECT_EQ(tools_.gnome(kSchema, "mode"), "manual");

  const DesktopProxyReading now = waitRethrow(writer_.readCurrent());
  EXPECT_TRUE(now.pointsAt("127.0.0.1", 7890));

  // readCurrent ran get commands, which are logged as well and would spoil the count of one for
  // stop.
  tools_.clearCalls();
  ASSERT_TRUE(stop());
  ASSERT_EQ(tools_.calls().size(), 1u);
  // Only the mode is switched back; host and port stay stored.
  EXPECT_EQ(tools_.calls()[0], (QStringList{"gsettings", "set", kSchema, "mode", "none"}));
  EXPECT_FALSE(waitRethrow(writer_.readCurrent()).enabled);
}

TEST_F(WriterTest, KdeSetAndClear) {
  tools_.setDesktop("KDE");
  ASSERT_TRUE(start(7891, {"a.example", "b.example"}));
  EXPECT_EQ(writer_.backend(), "kde:kwriteconfig5");
  const auto writes = tools_.callsOf("kwriteconfig5");
  ASSERT_EQ(writes.size(), 5u);
  const QString file = home_.home() + "/.config/kioslaverc";
  EXPECT_EQ(writes[0], (QStringList{"kwriteconfig5", "--file", file, "--group", "Proxy Settings",
                                    "--key", "httpProxy", "http://127.0.0.1:7891"}));
  EXPECT_EQ(tools_.kde("httpsProxy"), "http://127.0.0.1:7891");
  EXPECT_EQ(tools_.kde("socksProxy"), "socks://127.0.0.1:7891");
  EXPECT_EQ(tools_.kde("NoProxyFor"), "a.example,b.example");
  EXPECT_EQ(tools_.kde("ProxyType"), "1");
  EXPECT_TRUE(waitRethrow(writer_.readCurrent()).pointsAt("127.0.0.1", 7891));

  ASSERT_TRUE(stop());
  EXPECT_EQ(tools_.kde("ProxyType"), "0");
  EXPECT_FALSE(waitRethrow(writer_.readCurrent()).enabled);
}

TEST_F(WriterTest, FailedStepsAndRollback) {
  // A rule's text is matched against the arguments joined by blanks, so "mode manual" breaks the
  // enabling step but lets the rollback's "mode none" through. An entry in failures is the
  // command's label, then = and the exit status, here 1.
  struct Case {
    const char* desktop;
    const char* failing;
    bool set;
    bool ok;
    QStringList failures;
  } cases[] = {
      // The bypass step is optional.
      {"GNOME", "ignore-hosts", true, true, {kSchema + "#ignore-hosts=1"}},
      {"KDE", "NoProxyFor", true, true, {"kwriteconfig5#NoProxyFor=1"}},
      // A required step rolls back.
      {"GNOME", "proxy.https host", true, false, {kSchema + ".https#host=1"}},
      {"GNOME", "mode manual", true, false, {kSchema + "#mode=1"}},
      {"KDE", "socksProxy", true, false, {"kwriteconfig5#socksProxy=1"}},
      // A failing clear has no rollback.
      {"GNOME", "mode none", false, false, {kSchema + "#mode=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    tools_.clearRules();
    tools_.clearCalls();
    tools_.setDesktop(QString(c.desktop));
    tools_.failWhen(c.failing);
    EXPECT_EQ(c.set ? start(7890) : stop(), c.ok);
    EXPECT_EQ(writer_.failures(), c.failures);
    // The rollback is the call after the failing enable or required step.
    const auto all = tools_.calls();
    ASSERT_FALSE(all.empty());
    const QString last = all.back().join(' ');
    // A last call that holds the failing text is the failed step itself. For the failing clear
    // that is "mode none", which would otherwise pass for a rollback.
    const bool lastIsRollback =
        !last.contains(c.failing) && (last.endsWith("mode none") || last.endsWith("ProxyType 0"));
    EXPECT_EQ(lastIsRollback, !c.ok && c.set) << last.toStdString();
  }
}

TEST_F(WriterTest, MissingGsettingsAndFailedRollbackAreBothRecorded) {
  tools_.pathEmpty(home_.root() + "/empty");
  EXPECT_FALSE(start(7890));
  // -2 marks a tool that could not be started. The first command ends the sequence, the rollback
  // is still tried, and its own failure gets a prefix.
  EXPECT_EQ(writer_.failures(),
            (QStringList{kSchema + ".http#host=-2", "rollback:" + kSchema + "#mode=-2"}));
}

TEST_F(WriterTest, HungToolIsKilledWithinItsLimit) {
  // The fake would sleep for 60 seconds; the bound of 3 seconds below leaves room for the five
  // commands before the hang and for the rollback. -1 marks the killed command.
  LinuxSystemProxyWriter quick(std::chrono::milliseconds(300));
  tools_.hangWhen("proxy.socks port");
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(waitRethrow(quick.startProxy(7890, {})));
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(quick.failures(), QStringList{kSchema + ".socks#port=-1"});
  EXPECT_EQ(tools_.gnome(kSchema, "mode"), "none");  // rolled back
}

TEST_F(WriterTest, ProxyWriteLine) {
  test::LogCapture logs;
  // Before the first write there is no backend and no reported result, and both print as null; an
  // unset desktop prints as null in quotes.
  writer_.logProxyWrite("start", std::nullopt);
  EXPECT_TRUE(logs.contains(
      R"([proxy-write] linux(start) desktop="null" backend=null reported=null failures=[])"));
  tools_.setDesktop("ubuntu:GNOME");
  tools_.failWhen("ignore-hosts");
  ASSERT_TRUE(start(7890));
  writer_.logProxyWrite("diag-reapply", true);
  EXPECT_TRUE(
      logs.contains("[proxy-write] linux(diag-reapply) desktop=\"ubuntu:GNOME\" "
                    "backend=gnome reported=true failures=[" +
                    kSchema + "#ignore-hosts=1]"));
}

TEST(BypassList, MergesUserEntriesBeforeTheDefaults) {
  EXPECT_EQ(mergeBypassList({}), defaultBypassEntries());
  EXPECT_EQ(defaultBypassEntries().size(), 31);
  EXPECT_TRUE(defaultBypassEntries().contains("172.2*"));

  // Entries are trimmed, empty ones and the one of 513 characters are dropped, and duplicates are
  // found without regard to case, the first spelling kept. Of seven entries three remain.
  const QStringList merged = mergeBypassList(
      {"  LOCALHOST ", "", "   ", QString(513, 'a'), QString(512, 'b'), "x.example", "X.Example"});
  EXPECT_EQ(merged.mid(0, 3), (QStringList{"LOCALHOST", QString(512, 'b'), "x.example"}));
  EXPECT_FALSE(merged.contains("localhost"));
  // LOCALHOST has displaced the default localhost, so 31 - 1 = 30 defaults follow the three user
  // entries.
  EXPECT_EQ(merged.size(), 3 + 30);
}

TEST(CommandLabel, NamesTheSettingOfACommand) {
  // gsettings commands are named schema#key and the KDE tools program#key, with the key taken from
  // behind --key. When the key is absent the program's name stands alone.
  struct Case {
    QStringList command;
    QString label;
  } cases[] = {
      {{}, "?"},
      {{"gsettings", "set", "s.http", "port", "1"}, "s.http#port"},
      {{"gsettings", "set", "s"}, "gsettings"},
      {{"kwriteconfig6", "--file", "f", "--key", "ProxyType", "1"}, "kwriteconfig6#ProxyType"},
      {{"kwriteconfig6", "--key"}, "kwriteconfig6"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandLabel(c.command), c.label);
  EXPECT_EQ(quoteGsettingsList({}), "[]");
}

}  // namespace
}  // namespace quorvex
