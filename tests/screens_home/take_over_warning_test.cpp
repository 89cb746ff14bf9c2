// The system-proxy take-over warning: when it shows, its variants and
// actions, the retry gate and outcomes, and TUN for this run. The write's
// outcomes (no answer, not dispatched) and the core's verdict come from a
// stand-in of the system proxy; the real one is pressed in the composed
// desktop cases.
#include "home_fixture.h"
#include "screens/home/conflict/take_over_warning.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// Records each write and answers what the test chose.
class SystemProxyStandIn : public SystemProxyRetry {
 public:
  // Member order matters: the recorder fills this with {site, port, bypass}, so a reordering must
  // be matched there.
  struct Apply {
    QString site;
    int port;
    QStringList bypass;
  };
  PortOwnership portOwnershipVerdict(int port) const override {
    // The port is noted before the answer, so a test can tell that the gate asked even when no
    // write follows.
    asked << port;
    return verdict;
  }
  QCoro::Task<SystemProxyApplyResult> applySystemProxy(QString site, int port, QStringList bypass) override {
    applied.push_back({site, port, bypass});
    // The chosen result is copied out and stays set, so a later press gets the same answer until
    // the test assigns a new one. Set it before pressing.
    co_return result;
  }
  bool mayShowResult(const QString& site) const override {
    sites << site;
    return !exitBegun;
  }
  PortOwnership verdict = PortOwnership::unknown;
  SystemProxyApplyResult result;
  bool exitBegun = false;
  std::vector<Apply> applied;
  // Mutable because the two questions that record here are const in the interface.
  mutable QList<int> asked;
  mutable QStringList sites;
};

class TakeOverTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // A failed apply with the system proxy on is the state in which the card shows, so a test
    // starts from a visible warning and changes what it needs. The port 7890 and the entry *.corp
    // come back in the checks on the write.
    sources_.applyFailed = true;
    sources_.proxyState = ProxyState{true, true, {QStringLiteral("*.corp")}, 7890, {}};
  }
  TakeOverPorts ports() {
    TakeOverPorts p;
    p.confirmTemporaryTun = [this]() -> QCoro::Task<bool> {
      // Read when the question is asked, not when the ports are built, so a test can change its
      // mind between two presses on the same card.
      const bool answer = confirm;
      co_return answer;
    };
    p.setTunAutoFallbackFlag = [this]() -> QCoro::Task<> {
      ++fallbackFlags;
      co_return;
    };
    return p;
  }
  // Shared with the card, which clears applyFailed here after a good write. A test that edits it
  // under a living card must call notify() for the card to follow.
  TakeOverSources sources_;
  SystemProxyStandIn proxy;
  std::vector<SystemProxyStandIn::Apply>& applied = proxy.applied;
  SystemProxyApplyResult& result = proxy.result;
  bool confirm = false;
  int fallbackFlags = 0;
};

TEST_F(TakeOverTest, GenericVariantWithTunOff) {
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(card->messageText(), takeOverMessage(TakeOverVariant::generic));
  EXPECT_EQ(card->actions(), (QStringList{"重新尝试", "查看诊断", "开启虚拟网卡"}));
}

TEST_F(TakeOverTest, HiddenWhenNotNeeded) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool shown;
  };
  const Case cases[] = {
      {"applied fine", [this] { sources_.applyFailed = false; }, false},
      {"system proxy switch off", [this] { sources_.proxyState.systemProxy = false; }, false},
      {"TUN really on", [this] { state.realTunEnableProvider.set(true); }, false},
      {"TUN on, needs privilege",
       [this] {
         state.realTunEnableProvider.set(true);
         sources_.needsPrivilegeOffer = true;
       },
       true},
      {"trusted Wi-Fi pause",
       [this] {
         state.currentSSIDProvider.set(QStringLiteral("Home"));
         state.excludeSSIDsProvider.set({QStringLiteral("Home")});
       },
       false},
  };
  // The state is shared between cases, so what a case may have changed is put back first, to a
  // state in which the card would show. The current SSID is left as it is: with the exclude list
  // emptied it matches nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sources_.applyFailed = true;
    sources_.proxyState.systemProxy = true;
    sources_.needsPrivilegeOffer = false;
    state.realTunEnableProvider.set(false);
    state.excludeSSIDsProvider.set({});
    c.change();
    // Built after the change and without a host, so this checks what the card decides at
    // construction; shown() is asked because the card itself is not put on screen.
    TakeOverWarningCard card(home, sources_, proxy, ports());
    EXPECT_EQ(card.shown(), c.shown);
    if (!c.shown) {
      // A hidden card must ask for no room, or the home layout would keep a gap.
      EXPECT_EQ(card.sizeHint(), QSize(0, 0));
    }
  }
}

// Flags are added and none is taken back, so each check proves that the newest one outranks those
// already set: generic, needsPrivilege, authorizedIneffective, managed, then autoProxy on top.
TEST_F(TakeOverTest, VariantsInOrder) {
  EXPECT_EQ(takeOverVariant(sources_), TakeOverVariant::generic);
  sources_.needsPrivilegeOffer = true;
  EXPECT_EQ(takeOverVariant(sources_), TakeOverVariant::needsPrivilege);
  sources_.elevatedUnconfirmed = true;
  EXPECT_EQ(takeOverVariant(sources_), TakeOverVariant::authorizedIneffective);
  sources_.managed = true;
  EXPECT_EQ(takeOverVariant(sources_), TakeOverVariant::managed);
  sources_.autoProxyDetected = true;
  EXPECT_EQ(takeOverVariant(sources_), TakeOverVariant::autoProxy);
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  // With an automatic proxy found, the first action explains how to turn it off in place of the
  // retry; the other two actions stay.
  EXPECT_EQ(card->actions(), (QStringList{"怎么关闭？", "查看诊断", "开启虚拟网卡"}));
}

TEST_F(TakeOverTest, RetryWritesTheMergedBypassAndFollowsTheResult) {
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  result.ok = true;
  card->press(QStringLiteral("重新尝试"));
  settle();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].site, QStringLiteral("retry-card"));
  EXPECT_EQ(applied[0].port, 7890);
  EXPECT_EQ(applied[0].bypass.value(0), QStringLiteral("*.corp"));
  // More than one entry means the user's own bypass was merged with others, and the check before
  // it shows that the user's comes first.
  EXPECT_GT(applied[0].bypass.size(), 1);
  EXPECT_FALSE(sources_.applyFailed);
  EXPECT_FALSE(card->isVisible());
  // No answer: still failed, and the retry gives way to the TUN advice
  // until the port or the run flag changes.
  sources_.applyFailed = true;
  // Brings the failed state back to the card that the good write has just hidden.
  sources_.notify();
  result = {};
  result.noResponse = true;
  card->press(QStringLiteral("重新尝试"));
  settle();
  EXPECT_TRUE(sources_.applyFailed);
  EXPECT_TRUE(card->retryUnanswered());
  EXPECT_EQ(card->actions().value(0), QStringLiteral("重试无响应，请用虚拟网卡"));
  // Any port other than 7890 will do: a new port makes the old silence meaningless, so the retry
  // is offered again.
  sources_.proxyState.port = 7999;
  sources_.notify();
  EXPECT_FALSE(card->retryUnanswered());
  // Not dispatched: a notice, the flags untouched.
  result = {};
  result.notDispatched = true;
  card->press(QStringLiteral("重新尝试"));
  settle();
  EXPECT_TRUE(sources_.applyFailed);
  EXPECT_TRUE(toastTexts().contains(QStringLiteral("未能确认端口归属，未写入系统代理")));
}

TEST_F(TakeOverTest, RetryGateClosedWhenAnotherProgramOwnsThePort) {
  // The one closed condition here; the log text below shows the other gate inputs in their open
  // position.
  proxy.verdict = PortOwnership::notOurs;
  LogCapture logs;
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  card->press(QStringLiteral("重新尝试"));
  settle();
  EXPECT_TRUE(applied.empty());
  // Asked once, for the port in the proxy state, and the write was then left out.
  EXPECT_EQ(proxy.asked, QList<int>{7890});
  EXPECT_TRUE(logs.contains("[proxy] retry-card skipped — gate closed at click (notOurs=true managed=false tun=false "
                            "isStart=true systemProxy=true port=7890); leaving failure shown."));
  EXPECT_TRUE(card->isVisible());
  // A skipped retry must release the card, or its buttons would stay blocked after the first
  // press.
  EXPECT_FALSE(card->busy());
}

TEST_F(TakeOverTest, AWriteEndingAfterTheExitBeganChangesNothingShown) {
  // The write itself still runs and succeeds; what the exit stops is the showing of its result, so
  // applyFailed stays true and no toast appears.
  proxy.exitBegun = true;
  result.ok = true;
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  card->press(QStringLiteral("重新尝试"));
  settle();
  ASSERT_EQ(applied.size(), 1u);
  // One question, under the same site name that the write carried.
  EXPECT_EQ(proxy.sites, QStringList{"retry-card"});
  EXPECT_TRUE(sources_.applyFailed);
  EXPECT_TRUE(toastTexts().isEmpty());
}

TEST_F(TakeOverTest, TemporaryTunOnlyWhenConfirmed) {
  QWidget host;
  auto* card = new TakeOverWarningCard(home, sources_, proxy, ports(), &host);
  host.show();
  card->press(QStringLiteral("开启虚拟网卡"));
  settle();
  // A refused question leaves both the configuration and the fallback flag as they were.
  EXPECT_FALSE(state.patchClashConfigProvider.value().tun.enable);
  EXPECT_EQ(fallbackFlags, 0);
  confirm = true;
  ClashConfig before = state.patchClashConfigProvider.value();
  card->press(QStringLiteral("开启虚拟网卡"));
  settle();
  EXPECT_EQ(fallbackFlags, 1);
  ClashConfig after = state.patchClashConfigProvider.value();
  EXPECT_TRUE(after.tun.enable);
  // Putting the one expected difference back lets the whole configuration be compared, so a change
  // to any other field fails the test.
  after.tun.enable = before.tun.enable;
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace quorvex::test
