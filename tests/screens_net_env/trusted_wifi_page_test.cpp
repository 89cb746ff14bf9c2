// The trusted Wi-Fi page and the dashboard's card over a real state: the
// status label over its four inputs, the reason texts, the manual add and
// its refusals, the add-current checks against a sampler double, and the
// card's two forms.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "net_env/trusted_wifi_sampler.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/dialog_probe.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/screen_harness.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// The sampler as the page sees it, answering what the case sets.
class SamplerDouble : public TrustedWifiReads {
 public:
  // Nothing is awaited, so the task has its answer as soon as it is called. Only the call is
  // recorded; the snapshot in the state stays as the case left it.
  QCoro::Task<bool> sample(SampleTrigger trigger) override {
    triggers << trigger;
    ++samples;
    co_return sampleAnswer;
  }
  QCoro::Task<SsidPeekResult> peek() override {
    ++peeks;
    SsidPeekResult answer = peekAnswer;  // the task's return takes its value
    co_return answer;
  }
  // The name is recorded even when the answer is false, and a missing name is recorded as an empty
  // string.
  bool publishConfirmed(const SsidPeekResult& r) override {
    published << r.ssid.value_or(QString());
    return publishAnswer;
  }
  quint64 epoch() const override { return generations.first; }
  quint64 networkGeneration() const override { return generations.second; }

  QList<SampleTrigger> triggers;
  int samples = 0, peeks = 0;
  bool sampleAnswer = true, publishAnswer = true;
  SsidPeekResult peekAnswer;
  // The epoch comes first, then the network generation. Both start at 1, to match the last two
  // fields of the peek answers below.
  std::pair<quint64, quint64> generations{1, 1};
  QStringList published;
};

// The page runs over a real state container and derived state, and only the sampler is a double.
// Cases drive it by setting providers or the double's answers, then read the page's texts and the
// stored list. The reference members are short names for the double's fields, so assigning one
// changes what the page gets next; they must be declared after the sampler they bind to.
class TrustedWifiPageTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(context, "zh_CN", true);
    derived = std::make_unique<DerivedState>(state);
  }
  // The page refers to the derived state, and that to the container, so they go in this order. The
  // page must also go before the screen it has as parent is taken down.
  void TearDown() override {
    page.reset();
    derived.reset();
    uninstallScreen(context);
  }
  TrustedWifiPage& open() {
    page = std::make_unique<TrustedWifiPage>(state, *derived, sampler, window.get());
    page->resize(560, 720);
    page->show();
    return *page;
  }
  // Gives a successful read with no reason code. The id tells one snapshot from another, which the
  // add-current case relies on.
  void showNetwork(const QString& name, qint64 id) {
    state.trustedWifiSnapshotProvider.set({TrustedWifiSamplerStatus::ok, name, id, std::nullopt});
  }
  // Reads the provider rather than the page, so the checks see what was stored and not only what
  // is drawn.
  QStringList list() const { return state.excludeSSIDsProvider.value(); }

  AppContext context;
  StateContainer state;
  std::unique_ptr<DerivedState> derived;
  SamplerDouble sampler;
  int& samples = sampler.samples;
  int& peeks = sampler.peeks;
  bool& sampleAnswer = sampler.sampleAnswer;
  bool& publishAnswer = sampler.publishAnswer;
  SsidPeekResult& peekAnswer = sampler.peekAnswer;
  std::pair<quint64, quint64>& generations = sampler.generations;
  QStringList& published = sampler.published;
  std::unique_ptr<TrustedWifiPage> page;
};

TEST_F(TrustedWifiPageTest, StatusLabelOverItsFourInputs) {
  struct Case {
    bool current, started, suspended, unconfirmed;
    const char* text;
    bool warning;
  };
  // The inputs are weighed in the order of the columns. A network not yet current is pending
  // whatever the rest say, a stopped proxy comes next, then a missing suspension; only a suspended
  // proxy lets the unconfirmed flag matter, and that is the one warning.
  const Case cases[] = {
      {false, true, true, true, "可信，确认中", false},
      {false, false, false, false, "可信，确认中", false},
      {true, false, true, true, "可信，连接后生效", false},
      {true, true, false, true, "可信，当前条件下不暂停", false},
      {true, true, true, false, "已请求停用系统代理", false},
      {true, true, true, true, "系统代理状态未确认", true},
  };
  for (const Case& c : cases) {
    const TrustedStatusLabel label = trustedStatusLabel(c.current, c.started, c.suspended, c.unconfirmed);
    EXPECT_EQ(label.text, QString::fromUtf8(c.text)) << c.current << c.started << c.suspended << c.unconfirmed;
    EXPECT_EQ(label.warning, c.warning) << c.text;
  }
}

TEST_F(TrustedWifiPageTest, EveryReasonCode) {
  // Four codes have a text of their own. Any other is shown in brackets after a general text, and
  // an empty code leaves the brackets empty. The hyphen in the Wi‑Fi texts is the non-breaking
  // one, so a plain hyphen would fail the comparison.
  const QPair<const char*, const char*> cases[] = {
      {"not_sampled", "尚未读取，请点击刷新"},
      {"ssid_null", "未连接 Wi‑Fi，或系统未提供网络名称"},
      {"ssid_timeout", "读取超时，请稍后刷新"},
      {"ssid_stale_inflight", "正在读取，请稍后刷新"},
      {"ssid_error_dbus", "无法读取网络名称（ssid_error_dbus）"},
      {"", "无法读取网络名称（）"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(describeSampleReason(QString::fromLatin1(code)), QString::fromUtf8(text)) << code;
}

TEST_F(TrustedWifiPageTest, ManualAddRefusesBlanksDuplicatesAndASeventeenthButTakesAnotherCase) {
  TrustedWifiPage& p = open();
  EXPECT_EQ(p.listTitle()->text(), QStringLiteral("可信网络（0/16）"));
  struct Step {
    QString typed;
    QString message;
    int count;
  };
  // The steps build on each other and must keep their order. Blanks around a name are trimmed, so
  // " Home " is stored as "Home" and the third step meets it as a duplicate, while "home" counts
  // as another network because names are compared by case.
  const Step steps[] = {
      {QStringLiteral("   "), QStringLiteral("请输入 Wi‑Fi 名称"), 0},
      {QStringLiteral(" Home "), QStringLiteral("已添加，连上该网络并确认后生效（约一分钟）"), 1},
      {QStringLiteral("Home"), QStringLiteral("该网络已在可信列表中"), 1},
      {QStringLiteral("home"), QStringLiteral("已添加，连上该网络并确认后生效（约一分钟）"), 2},
  };
  for (const Step& step : steps) {
    p.manualInput()->setText(step.typed);
    p.manualAdd();
    EXPECT_EQ(p.messageText(), step.message) << step.typed.toStdString();
    EXPECT_EQ(list().size(), step.count) << step.typed.toStdString();
  }
  EXPECT_EQ(list(), (QStringList{"Home", "home"}));
  EXPECT_TRUE(p.manualInput()->text().isEmpty()) << "emptied after an add";

  // Typing stops at 32 characters.
  QTest::keyClicks(p.manualInput(), QString(40, u'x'));
  EXPECT_EQ(p.manualInput()->text().size(), 32);

  // Two names are already in the list, so indexes 2 to 15 add fourteen and reach exactly sixteen.
  for (int i = 2; i < 16; ++i) EXPECT_TRUE(p.addTrustedName(QStringLiteral("net-%1").arg(i)));
  EXPECT_EQ(list().size(), 16) << "sixteen allowed";
  EXPECT_FALSE(p.addTrustedName(QStringLiteral("net-16")));
  EXPECT_EQ(p.messageText(), QStringLiteral("最多可添加 16 个可信网络"));
  EXPECT_EQ(p.listTitle()->text(), QStringLiteral("可信网络（16/16）"));

  // A delete button per entry removes it.
  auto* remove = p.findChild<QToolButton*>(QStringLiteral("trusted-wifi-delete-home"));
  // The button's object name ends in the entry's exact name, so this one belongs to "home" and
  // must leave "Home" alone.
  ASSERT_NE(remove, nullptr);
  remove->click();
  EXPECT_FALSE(list().contains(QStringLiteral("home")));
  EXPECT_TRUE(list().contains(QStringLiteral("Home")));
}

TEST_F(TrustedWifiPageTest, TheCurrentNetworkCardFollowsTheSnapshotAndTheList) {
  TrustedWifiPage& p = open();
  // With no snapshot yet the card shows the same text as the "not_sampled" reason, and there is no
  // name the button could act on.
  EXPECT_EQ(p.currentNetworkText(), QStringLiteral("尚未读取，请点击刷新"));
  EXPECT_FALSE(p.currentAction()->isEnabled());
  showNetwork(QStringLiteral("Cafe"), 4);
  EXPECT_EQ(p.currentNetworkText(), QStringLiteral("Cafe"));
  EXPECT_TRUE(p.currentStatusText().isEmpty()) << "not trusted";
  EXPECT_EQ(p.currentAction()->text(), QStringLiteral("将当前网络标记为可信"));
  EXPECT_TRUE(p.currentAction()->isEnabled());
  p.addTrustedName(QStringLiteral("Cafe"));
  EXPECT_EQ(p.currentStatusText(), QStringLiteral("可信，确认中")) << "not the confirmed name yet";
  // Being in the list is not enough: the status moves on only when the confirmed name equals the
  // shown one. The proxy has not been started, so the next text is the one for after connecting.
  state.currentSSIDProvider.set(QStringLiteral("Cafe"));
  EXPECT_EQ(p.currentStatusText(), QStringLiteral("可信，连接后生效"));
  EXPECT_EQ(p.currentAction()->text(), QStringLiteral("取消可信标记"));
  // The one button works both ways: it marks an unlisted network and, as here, removes a listed
  // one.
  p.currentAction()->click();
  EXPECT_TRUE(list().isEmpty());
  // The list emptied: the card keeps the last snapshot.
  EXPECT_EQ(p.currentNetworkText(), QStringLiteral("Cafe"));
}

TEST_F(TrustedWifiPageTest, AddCurrentChecksTheFreshReadAgainstWhatWasShown) {
  TrustedWifiPage& p = open();
  // No name shown: no read.
  waitRethrow(p.addCurrentNetwork());
  EXPECT_EQ(p.messageText(), QStringLiteral("当前未读取到 Wi‑Fi 名称"));
  // The shown name is checked before the sampler is asked, so an empty card costs no read.
  EXPECT_EQ(peeks, 0);

  showNetwork(QStringLiteral("Home"), 7);
  struct Case {
    const char* what;
    SsidPeekResult peek;
    std::pair<quint64, quint64> now;
    QString message;
    int samplesAfter;
  };
  const QString moved = QStringLiteral("网络刚刚发生变化，请确认当前网络后重试");
  // Each case breaks one condition against the shown "Home" with id 7. Busy and nameless reads
  // stop with their own message and no new sample. The nameless one also carries id 8, which shows
  // that the name is checked before the id. The last three fail on the generation (1 at the read,
  // 2 now), the name, and the id (8 against 7); each asks for one new sample, so that the card
  // catches up.
  const Case cases[] = {
      {"busy", {true, std::nullopt, QStringLiteral("ssid_stale_inflight"), 0, 1, 1}, {1, 1},
       QStringLiteral("正在读取网络名称，请稍后重试"), 0},
      {"no name", {false, std::nullopt, QStringLiteral("ssid_null"), 8, 1, 1}, {1, 1},
       QStringLiteral("未能读取当前网络：未连接 Wi‑Fi，或系统未提供网络名称"), 0},
      {"network changed during the read", {false, QStringLiteral("Home"), std::nullopt, 7, 1, 1}, {1, 2}, moved, 1},
      {"another name", {false, QStringLiteral("Office"), std::nullopt, 7, 1, 1}, {1, 1}, moved, 1},
      {"a newer snapshot", {false, QStringLiteral("Home"), std::nullopt, 8, 1, 1}, {1, 1}, moved, 1},
  };
  for (const Case& c : cases) {
    // The sample count starts anew for each case, while the published list is left to grow: one
    // wrong publish would fail this case and all later ones.
    samples = 0;
    peekAnswer = c.peek;
    generations = c.now;
    waitRethrow(p.addCurrentNetwork());
    // Events run before the counts are read, so a sample that the page leaves to the event loop is
    // counted too.
    settleEvents();
    EXPECT_EQ(p.messageText(), c.message) << c.what;
    EXPECT_TRUE(list().isEmpty()) << c.what;
    EXPECT_EQ(samples, c.samplesAfter) << c.what;
    EXPECT_TRUE(published.isEmpty()) << c.what;
    // Every refusal must release the busy flag, not only the successful path.
    EXPECT_FALSE(p.busy()) << c.what;
  }

  // The same read: added and published; with the proxy stopped it applies
  // by the conditions once connected.
  peekAnswer = {false, QStringLiteral("Home"), std::nullopt, 7, 1, 1};
  // Read, shown snapshot and present generations now agree: "Home", id 7 and 1/1. Only then is the
  // name stored and handed to the sampler as confirmed.
  generations = {1, 1};
  waitRethrow(p.addCurrentNetwork());
  EXPECT_EQ(list(), QStringList{QStringLiteral("Home")});
  EXPECT_EQ(published, QStringList{QStringLiteral("Home")});
  EXPECT_EQ(p.messageText(), QStringLiteral("已标记为可信网络，连接后按条件生效"));

  // Not published: the pending form.
  state.excludeSSIDsProvider.set({});
  // The list was emptied first, since "Home" would otherwise already be in it. With the sampler
  // declining the name, the message promises effect only after a later confirmation.
  publishAnswer = false;
  waitRethrow(p.addCurrentNetwork());
  EXPECT_EQ(p.messageText(), QStringLiteral("已标记为可信网络，连接确认后生效（约一分钟）"));
}

TEST_F(TrustedWifiPageTest, RefreshSaysWhenNothingWasRead) {
  TrustedWifiPage& p = open();
  // False means that the sampler took no read. The page must say so, because the snapshot does not
  // change and the card alone would show nothing new.
  sampleAnswer = false;
  waitRethrow(p.refreshNetwork());
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(sampler.triggers, QList<SampleTrigger>{SampleTrigger::manual}) << "the page's read is a manual one";
  EXPECT_EQ(p.messageText(), QStringLiteral("正在读取或当前不可用，请稍后重试"));
  EXPECT_FALSE(p.busy());
}

TEST_F(TrustedWifiPageTest, TheStatusCardsTwoForms) {
  int opened = 0, diagnosed = 0;
  TrustedNetworkStatusCard card([&] { ++opened; }, [&] { ++diagnosed; }, window.get());
  // isVisible is true only for a widget whose parents are shown, so without this the checks for a
  // hidden button would prove nothing.
  card.show();
  card.setInputs(QStringLiteral("Home"), false);
  EXPECT_EQ(card.headline(), QStringLiteral("已命中可信网络「Home」，已请求停用系统代理"));
  EXPECT_TRUE(card.body().startsWith(QStringLiteral("停用生效后")));
  EXPECT_FALSE(card.diagnosisButton()->isVisible());
  // An empty name drops the quoted part of the headline, and the second argument switches to the
  // unconfirmed form, the only one that offers the diagnosis.
  card.setInputs(QString(), true);
  EXPECT_EQ(card.headline(), QStringLiteral("已命中可信网络，但系统代理状态未确认"));
  EXPECT_TRUE(card.body().startsWith(QStringLiteral("操作系统未确认代理已清除。")));
  EXPECT_TRUE(card.diagnosisButton()->isVisible());
  card.manageButton()->click();
  card.diagnosisButton()->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(diagnosed, 1);

  // Without the diagnosis opener the unconfirmed form offers none.
  TrustedNetworkStatusCard plain([] {}, {}, window.get());
  plain.setInputs(QString(), true);
  // The button is not created at all, so callers must expect null here and not merely a hidden
  // button.
  EXPECT_EQ(plain.diagnosisButton(), nullptr);
}

}  // namespace
}  // namespace quorvex::test
