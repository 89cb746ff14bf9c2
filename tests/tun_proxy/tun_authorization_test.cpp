#include "tun_proxy/tun_authorization.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "l10n/localized_message.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/proxy_ports.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// ---- decisions, notices and tickets -------------------------------------

TEST(TunAuthorizationDecision, FollowsRouteResultAndSession) {
  using K = TunAuthorizeFailureKind;
  using R = TunAuthorizationResult;
  const auto probe = TunAuthorizationRoute::probeOnly;
  const auto prompt = TunAuthorizationRoute::interactive;
  struct Case {
    bool appImage, supported, noSession;
    R result;
    bool tunSwitch;
    TunAuthorizationRoute route;
    TunAuthorizationFailureDecision decision;
  } cases[] = {
      {false, true, false, R::notAuthorized, true, probe, {true, K::linuxNeedsAuthorization}},
      {false, true, false, R::unknown, true, probe, {true, K::linuxProbeUnknown}},
      {true, true, false, R::notAuthorized, true, probe, {true, K::linuxUnsupportedLocation}},
      {false, false, false, R::notAuthorized, true, probe, {true, K::linuxUnsupportedLocation}},
      {false, true, true, R::notAuthorized, true, probe, {true, std::nullopt}},
      {false, true, false, R::notAuthorized, false, probe, {true, std::nullopt}},
      {false, true, false, R::authorized, true, probe, {false, std::nullopt}},
      {false, true, false, R::error, true, prompt, {true, K::linuxNotCompleted}},
      {false, true, false, R::authorized, true, prompt, {false, std::nullopt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decideTunAuthorizationFailure(c.appImage, c.supported, c.noSession, c.result,
                                            c.tunSwitch, c.route),
              c.decision);
}

class TunNoticeTest : public test::TempHomeTest {};

TEST_F(TunNoticeTest, NoticesCarryTheirActions) {
  using K = TunAuthorizeFailureKind;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  struct Case {
    K kind;
    std::optional<QString> action;
    QString starts;
  } cases[] = {
      {K::linuxNeedsAuthorization, QString("立即授权"), "首次开启或升级后"},
      {K::linuxProbeUnknown, std::nullopt, "无法确认虚拟网卡的授权状态"},
      {K::linuxNotCompleted, QString("重试"), "这次系统授权未完成"},
      {K::linuxUnsupportedLocation, std::nullopt, "当前运行位置无法完成虚拟网卡授权"},
      {K::generic, QString("重试"), "虚拟网卡暂未启用"},
  };
  for (const Case& c : cases) {
    const TunAuthorizationNotice n = tunAuthorizationNotice(c.kind);
    EXPECT_EQ(n.actionLabel, c.action);
    EXPECT_EQ(n.hasAction, c.action.has_value());
    EXPECT_TRUE(n.message.startsWith(c.starts)) << n.message.toStdString();
  }
  // The notices speak the chosen language.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  const TunAuthorizationNotice english = tunAuthorizationNotice(K::linuxNeedsAuthorization);
  EXPECT_TRUE(english.message.startsWith("After the first start or an update"));
  EXPECT_EQ(english.actionLabel, QString("Authorize now"));
}

TEST(TunAuthorizationTickets, OneOwnerNewerSupersedesOlder) {
  using C = LinuxAuthorizationRequestCheck;
  using V = LinuxAuthorizationRequestOutcome;
  TunAuthorizationTicketRegistry registry;
  auto first = registry.issue(7);
  auto second = registry.issue(7);
  EXPECT_EQ(second->sequence, 2);
  EXPECT_EQ(registry.admit(*first, true), C::opened);
  EXPECT_EQ(registry.admit(*first, true), C::owner);
  // Same generation while the first owns the prompt: joined.
  EXPECT_EQ(registry.admit(*second, true), C::busy);
  EXPECT_EQ(registry.verdict(*second, true), V::joined);
  EXPECT_EQ(second->owner, 1);
  EXPECT_EQ(registry.verdict(*first, true), V::apply);
  EXPECT_EQ(registry.verdict(*first, false), V::contextLost);
  registry.release(*second);  // not the owner: nothing
  EXPECT_EQ(registry.activeOwner(), 1);
  registry.release(*first);
  EXPECT_EQ(registry.activeOwner(), std::nullopt);

  // An older request not yet admitted after a newer one was.
  auto third = registry.issue(8);
  auto fourth = registry.issue(8);
  EXPECT_EQ(registry.admit(*fourth, true), C::opened);
  EXPECT_EQ(registry.admit(*third, true), C::superseded);
  EXPECT_EQ(registry.verdict(*third, true), V::superseded);
  // Not allowed any more: lost for good.
  EXPECT_EQ(registry.admit(*fourth, false), C::contextLost);
  EXPECT_EQ(registry.verdict(*fourth, true), V::contextLost);
}

TEST(TunAuthorizationTrust, FoldersAndHelperMustBeRootsAlone) {
  const uint dir = S_IFDIR | 0755, file = S_IFREG | 0755;
  auto chain = [&](TrustEntry helper, uint folderMode = S_IFDIR | 0755, uint folderUid = 0) {
    QList<TrustEntry> l;
    for (const char* p : {"/", "/usr", "/usr/share"}) l << TrustEntry{p, true, 0, 0, dir, 2};
    l << TrustEntry{"/usr/share/Quorvex", true, folderUid, 1000, folderMode, 2};
    l << helper;
    return l;
  };
  const TrustEntry helper{"/usr/share/Quorvex/QuorvexTunAuthorize", true, 0, 0, file, 1};
  EXPECT_TRUE(trustRuleHolds(chain(helper)));  // the folder's group is not examined
  TrustEntry twoLinks = helper, setuid = helper, group = helper, link = helper, missing = helper;
  twoLinks.links = 2;
  setuid.mode = S_IFREG | 04755;
  group.gid = 1;
  link.mode = S_IFLNK | 0777;
  missing.exists = false;
  for (const TrustEntry& bad : {twoLinks, setuid, group, link, missing})
    EXPECT_FALSE(trustRuleHolds(chain(bad)));
  EXPECT_FALSE(trustRuleHolds(chain(helper, S_IFDIR | 0775)));
  EXPECT_FALSE(trustRuleHolds(chain(helper, S_IFDIR | 0755, 1000)));
  EXPECT_FALSE(trustRuleHolds(chain(helper, S_IFLNK | 0777)));
  EXPECT_FALSE(trustRuleHolds({helper}));

  const CorePaths paths = CorePaths::forBrand("Quorvex");
  EXPECT_EQ(paths.trustList, (QStringList{"/", "/usr", "/usr/share", "/usr/share/Quorvex",
                                          "/usr/share/Quorvex/QuorvexTunAuthorize"}));
  EXPECT_EQ(paths.expectedCorePath, "/usr/share/Quorvex/QuorvexCore");
  EXPECT_THROW(CorePaths::forBrand("Other"), UnsupportedBrandError);
  EXPECT_TRUE(isSupportedLocation("/usr/share/Quorvex/QuorvexCore", std::nullopt, paths));
  EXPECT_TRUE(isSupportedLocation("/usr/share/Quorvex/QuorvexCore", QString(""), paths));
  EXPECT_FALSE(
      isSupportedLocation("/usr/share/Quorvex/QuorvexCore", QString("/tmp/.mount"), paths));
  EXPECT_FALSE(isSupportedLocation("/opt/Quorvex/QuorvexCore", std::nullopt, paths));
  EXPECT_EQ(DispatchRefusal(LinuxDispatchRefusal::physicalPending, QString("4711:1")).text(),
            "Linux authorization refused reason=physicalPending activeFlight=4711:1");
  EXPECT_EQ(DispatchRefusal(LinuxDispatchRefusal::withdrawn, std::nullopt).text(),
            "Linux authorization refused reason=withdrawn activeFlight=none");
}

// ---- a real installation tree ------------------------------------------

void grantCapabilities(const QString& path) {
  const std::uint32_t words[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
                                  (1u << CAP_NET_ADMIN) | (1u << CAP_NET_BIND_SERVICE), 0, 0, 0};
  unsigned char bytes[20];
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  ASSERT_EQ(
      setxattr(QFile::encodeName(path).constData(), "security.capability", bytes, sizeof bytes, 0),
      0);
}

void writeFile(const QString& path, const QByteArray& content, int mode) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Below the build folder (root's, writable by nobody else) so the helper's
// trust chain can hold; the agent is a script that records how it ran.
class InstalledTreeTest : public test::TempHomeTest {
 public:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "owners and file capabilities of a real tree need root; run the tests as "
                      "root to cover the authorization flow";
    tree_ = QStringLiteral(QUORVEX_TEST_TREE) + "/tun-auth-" +
            QString::number(QCoreApplication::applicationPid());
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    QDir(tree_).removeRecursively();
    QDir().mkpath(tree_ + "/usr/share/Quorvex");
    QDir().mkpath(tree_ + "/agent");
    for (const QString& d :
         {tree_, tree_ + "/usr", tree_ + "/usr/share", tree_ + "/usr/share/Quorvex"})
      ::chmod(QFile::encodeName(d).constData(), 0755);
    paths_ = CorePaths::forBrand("Quorvex", tree_ + "/usr/share");
    bool ancestorsTrusted = true;
    for (qsizetype i = 0; i + 1 < paths_.trustList.size(); ++i) {
      const TrustEntry e = readTrustEntry(paths_.trustList[i]);
      ancestorsTrusted = ancestorsTrusted && e.exists && e.uid == 0 && (e.mode & 022) == 0;
    }
    if (!ancestorsTrusted) GTEST_SKIP() << "the build folder's ancestors are not root's alone";
    writeFile(paths_.helperPath, "#!/bin/sh\n", 0755);
    writeFile(paths_.expectedCorePath, "core", 0755);
    writeFile(agent(),
              QStringLiteral("#!/bin/sh\nD='%1'\n"
                             "printf '%s\\n' \"$@\" > \"$D/args\"\n/usr/bin/env > \"$D/env\"\n"
                             "/bin/pwd > \"$D/cwd\"\n/bin/cat > \"$D/stdin\"\n"
                             "while [ -e \"$D/hold\" ]; do /bin/sleep 0.05; done\n"
                             "c=$(/bin/cat \"$D/code\" 2>/dev/null || echo 0)\n"
                             "[ \"$c\" = 0 ] || echo \"agent refused\" >&2\nexit $c\n")
                  .arg(tree_ + "/agent")
                  .toUtf8(),
              0755);
    auto& svc = service();
    svc.replaceAuthorizer(std::make_unique<LinuxCoreAuthorizer>(paths_, agent()));
    svc.ports().corePath = [this] { return paths_.expectedCorePath; };
    svc.ports().appDir = [] { return std::optional<QString>(); };
    svc.ports().restartCore = [this](std::optional<StartupAttemptToken>) -> QCoro::Task<void> {
      ++restarts_;
      co_return;
    };
    svc.ports().showGlobalNotice = [this](const QString& m, std::optional<QString> action,
                                          std::function<void()>) {
      notices_ << m + "|" + action.value_or("-");
    };
    svc.ports().showDialog = [this](std::function<void()>, bool unsupported) {
      dialogs_ << unsupported;
    };
  }
  void TearDown() override {
    if (!tree_.isEmpty()) QDir(tree_).removeRecursively();
  }

  TunAuthorizationService& service() {
    TunAuthorizationService& s = home_.context().service<TunAuthorizationService>();
    test::answerStandalone(s.ports());
    return s;
  }
  QString agent() const { return tree_ + "/agent/pkexec"; }
  QString agentFile(const QString& name) const {
    QFile f(tree_ + "/agent/" + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("(none)");
  }
  void agentExits(int code) { writeFile(tree_ + "/agent/code", QByteArray::number(code), 0644); }
  void authorizeCore() { grantCapabilities(paths_.expectedCorePath); }
  TunRequestResult request(bool desired, bool fromUpdate) {
    return waitRethrow(service().requestAdminForTun(desired, fromUpdate, std::nullopt));
  }

  QString tree_;
  CorePaths paths_;
  int restarts_ = 0;
  QStringList notices_;
  QList<bool> dialogs_;
};

TEST_F(InstalledTreeTest, ProbeReadsOwnerModeAndCapabilities) {
  using R = TunAuthorizationResult;
  using V = LinuxCoreAuthorizationProbeVia;
  struct Case {
    const char* name;
    std::function<void(InstalledTreeTest&)> prepare;
    CoreAuthorizationProbeResult probe;
  } cases[] = {
      {"authorized", [](InstalledTreeTest& t) { t.authorizeCore(); }, {R::authorized, V::stat}},
      {"no capabilities", [](InstalledTreeTest&) {}, {R::notAuthorized, V::stat}},
      {"set-id form",
       [](InstalledTreeTest& t) {
         ::chmod(QFile::encodeName(t.paths_.expectedCorePath).constData(), 06755);
       },
       {R::notAuthorized, V::modeBits}},
      {"owned by a user",
       [](InstalledTreeTest& t) {
         t.authorizeCore();
         ASSERT_EQ(::chown(QFile::encodeName(t.paths_.expectedCorePath).constData(), 1000, 0), 0);
       },
       {R::notAuthorized, V::stat}},
      {"missing",
       [](InstalledTreeTest& t) { QFile::remove(t.paths_.expectedCorePath); },
       {R::unknown, V::stat}},
      {"a folder",
       [](InstalledTreeTest& t) {
         QFile::remove(t.paths_.expectedCorePath);
         QDir().mkpath(t.paths_.expectedCorePath);
       },
       {R::notAuthorized, V::modeBits}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(paths_.expectedCorePath).removeRecursively();
    QFile::remove(paths_.expectedCorePath);
    writeFile(paths_.expectedCorePath, "core", 0755);
    c.prepare(*this);
    test::LogCapture logs;
    EXPECT_EQ(probeCoreAuthorization("setupConfig", paths_.expectedCorePath), c.probe);
    EXPECT_TRUE(logs.contains(QString("[tun-auth] probe source=setupConfig result=%1 via=%2")
                                  .arg(memberName(c.probe.result), memberName(c.probe.via))));
  }
}

TEST_F(InstalledTreeTest, AgentRunsTheHelperWithNothingOfTheClient) {
  test::LogCapture logs;
  int notified = 0;
  const AuthorizeCode code = waitRethrow(service().authorizer().authorize(
      std::nullopt, paths_.expectedCorePath, [&] { ++notified; }, [] { return true; }));
  EXPECT_EQ(code, AuthorizeCode::success);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(agentFile("args"), "--disable-internal-agent\n" + paths_.helperPath + "\n");
  EXPECT_FALSE(agentFile("env").contains("HOME="));
  EXPECT_FALSE(agentFile("env").contains("PATH="));
  EXPECT_EQ(agentFile("cwd"), "/\n");
  EXPECT_EQ(agentFile("stdin"), "");
  const QString flight = QString("%1:1").arg(QCoreApplication::applicationPid());
  EXPECT_TRUE(
      logs.contains("[tun-system-auth] dispatch flight=" + flight + " executable=" + agent()));
  EXPECT_TRUE(logs.contains("[tun-system-auth] spawned flight=" + flight));
  EXPECT_TRUE(logs.contains("[tun-system-auth] dispatch outcome=ok flight=" + flight + " exit=0"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return logs.contains("physical terminal=exit:0 flight=" + flight); }, 5000));
  EXPECT_EQ(service().authorizer().activeFlight(), std::nullopt);

  // The user cancels the prompt: the agent exits non-zero.
  agentExits(126);
  EXPECT_EQ(waitRethrow(service().authorizer().authorize(std::nullopt, paths_.expectedCorePath, {},
                                                         [] { return true; })),
            AuthorizeCode::error);
  EXPECT_TRUE(logs.contains("dispatch outcome=nonZero"));
  EXPECT_TRUE(logs.contains("stderr=agent refused"));
}

TEST_F(InstalledTreeTest, NothingStartsWithoutLocationTrustOrPermission) {
  struct Case {
    const char* name;
    std::function<void(InstalledTreeTest&)> prepare;
    std::optional<QString> appDir;
    std::function<bool()> allowed;
    const char* line;
  } cases[] = {
      {"inside an AppImage", [](InstalledTreeTest&) {}, QString("/tmp/.mount_x"),
       [] { return true; }, "[tun-system-auth] unsupported location corePath="},
      {"helper writable by its group",
       [](InstalledTreeTest& t) {
         ::chmod(QFile::encodeName(t.paths_.helperPath).constData(), 0775);
       },
       std::nullopt, [] { return true; }, "[tun-system-auth] helper trust failed corePath="},
      {"helper with two names",
       [](InstalledTreeTest& t) {
         ::link(QFile::encodeName(t.paths_.helperPath).constData(),
                QFile::encodeName(t.paths_.productFolder + "/again").constData());
       },
       std::nullopt, [] { return true; }, "[tun-system-auth] helper trust failed"},
      {"withdrawn", [](InstalledTreeTest&) {}, std::nullopt, [] { return false; },
       "[tun-system-auth] dispatch refused reason=withdrawn corePath="},
      {"qualification throws", [](InstalledTreeTest&) {}, std::nullopt,
       []() -> bool { throw std::runtime_error("gone"); },
       "[tun-system-auth] dispatch refused reason=qualificationFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    QFile::remove(tree_ + "/agent/args");
    test::LogCapture logs;
    EXPECT_EQ(waitRethrow(service().authorizer().authorize(c.appDir, paths_.expectedCorePath, {},
                                                           c.allowed)),
              AuthorizeCode::error);
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(agentFile("args"), "(none)");
    ::chmod(QFile::encodeName(paths_.helperPath).constData(), 0755);
    QFile::remove(paths_.productFolder + "/again");
  }
}

TEST_F(InstalledTreeTest, OneAgentAtATime) {
  writeFile(tree_ + "/agent/hold", "", 0644);
  auto first = service().authorizer().authorize(std::nullopt, paths_.expectedCorePath, {},
                                                [] { return true; });
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return service().authorizer().activeFlight().has_value(); }, 5000));
  const QString flight = *service().authorizer().activeFlight();
  test::LogCapture logs;
  EXPECT_EQ(waitRethrow(service().authorizer().authorize(std::nullopt, paths_.expectedCorePath, {},
                                                         [] { return true; })),
            AuthorizeCode::error);
  EXPECT_TRUE(logs.contains("reason=physicalPending activeFlight=" + flight));
  QFile::remove(tree_ + "/agent/hold");
  EXPECT_EQ(waitRethrow(std::move(first)), AuthorizeCode::success);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service().authorizer().activeFlight(); }, 5000));
  EXPECT_EQ(waitRethrow(service().authorizer().authorize(std::nullopt, paths_.expectedCorePath, {},
                                                         [] { return true; })),
            AuthorizeCode::success);
}

TEST_F(InstalledTreeTest, SetUpWithoutAuthorizationRevertsTheSwitch) {
  auto& ports = service().ports();
  ports.setTunSwitch(true);
  test::LogCapture logs;
  EXPECT_EQ(request(true, false), TunRequestResult::success(false));
  EXPECT_TRUE(logs.contains("[tun-auth] route=probeOnly source=setupConfig"));
  EXPECT_FALSE(ports.tunSwitch());
  EXPECT_FALSE(ports.realTunEnabled());
  EXPECT_EQ(dialogs_, QList<bool>{false});
  EXPECT_TRUE(logs.contains("[tun-auth] notice kind=linuxNeedsAuthorization reverted=true"));
  EXPECT_EQ(agentFile("args"), "(none)");  // the set-up path never prompts

  // Signed out: reverted without a word.
  ports.loggedOut = [] { return true; };
  ports.setTunSwitch(true);
  EXPECT_EQ(request(true, true), TunRequestResult::success(false));
  EXPECT_TRUE(logs.contains("[tun-auth] rollback reverted=true noSession=true"));
  EXPECT_EQ(dialogs_.size(), 1);
  ports.loggedOut = [] { return false; };

  // Already authorized: TUN comes on at once, no restart.
  authorizeCore();
  ports.setTunSwitch(true);
  EXPECT_EQ(request(true, false), TunRequestResult::success(true));
  EXPECT_TRUE(ports.realTunEnabled());
  EXPECT_EQ(restarts_, 0);

  // Turning it off restarts the core without TUN.
  EXPECT_EQ(request(false, true), TunRequestResult::error(""));
  EXPECT_FALSE(ports.realTunEnabled());
  EXPECT_EQ(restarts_, 1);
}

TEST_F(InstalledTreeTest, UpdatePathAsksOnceAndRestartsTheCore) {
  auto& ports = service().ports();
  ports.setTunSwitch(true);
  test::LogCapture logs;
  EXPECT_EQ(request(true, true), TunRequestResult::error(""));
  EXPECT_TRUE(logs.contains("[tun-auth] route=interactive source=configUpdate"));
  EXPECT_TRUE(logs.contains("[tun-auth] authorization admission seq=1"));
  EXPECT_TRUE(logs.contains("[tun-auth] interactive result seq=1 code=success"));
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(ports.realTunEnabled());  // the restarted core's set-up turns it on
  EXPECT_EQ(notices_, QStringList{"请在系统授权窗口中确认，密码由系统验证。|-"});

  // The user cancels: the switch goes back off with a retry notice.
  agentExits(126);
  notices_.clear();
  EXPECT_EQ(request(true, true), TunRequestResult::success(false));
  EXPECT_FALSE(ports.tunSwitch());
  EXPECT_EQ(notices_.size(), 2);
  EXPECT_TRUE(notices_.back().startsWith("这次系统授权未完成"));
  EXPECT_TRUE(notices_.back().endsWith("|重试"));
  EXPECT_TRUE(logs.contains("[TUN] authorize failed on Linux (code=error); NOT auto-retrying"));
  service().retryTunAuthorization();
  EXPECT_TRUE(ports.tunSwitch());
}

TEST_F(InstalledTreeTest, ASecondUpdateWhileThePromptIsOpenJoinsIt) {
  writeFile(tree_ + "/agent/hold", "", 0644);
  auto first = service().requestAdminForTun(true, true, std::nullopt);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return service().authorizer().activeFlight().has_value(); }, 5000));
  test::LogCapture logs;
  EXPECT_EQ(request(true, true), TunRequestResult::success(false));
  EXPECT_TRUE(logs.contains("[tun-auth] interactive joined seq=2 owner=1"));
  QFile::remove(tree_ + "/agent/hold");
  EXPECT_EQ(waitRethrow(std::move(first)), TunRequestResult::error(""));
  EXPECT_EQ(restarts_, 1);
  // Only the owner's agent notice; the joined request told nobody.
  EXPECT_EQ(notices_.size(), 1);
}

TEST_F(InstalledTreeTest, StaleRequestsAreRefused) {
  auto& ports = service().ports();
  ports.isStartupAttemptCurrent = [](std::optional<StartupAttemptToken>) { return false; };
  EXPECT_EQ(request(true, false), TunRequestResult::error("startup-attempt-superseded"));
  ports.attachFailed = [] { return true; };
  EXPECT_EQ(request(true, false), TunRequestResult::error("attach-failed"));
  EXPECT_EQ(agentFile("args"), "(none)");
}

TEST_F(InstalledTreeTest, TemporaryFallbackLastsUntilTheNextStart) {
  auto& ports = service().ports();
  EXPECT_FALSE(waitRethrow(service().readTunAutoFallbackFlag()));
  waitRethrow(service().setTunAutoFallbackFlag());
  ports.setTunSwitch(true);
  EXPECT_TRUE(waitRethrow(service().readTunAutoFallbackFlag()));
  waitRethrow(service().dropTunAutoFallbackAtStart());
  EXPECT_FALSE(ports.tunSwitch());
  EXPECT_FALSE(waitRethrow(service().readTunAutoFallbackFlag()));
}

}  // namespace
}  // namespace quorvex
