// The environment-blocker cards over the real scanner and state: nothing
// while nothing is found, a card per finding with the tone of its severity,
// and a closed card's finding gone until the scanner starts again.
#include <gtest/gtest.h>

#include <QToolButton>
#include <QVBoxLayout>

#include "net_env/env_scanners.h"
#include "screens/net_env/environment_cards.h"
#include "state/state_container.h"
#include "support/eventually.h"
#include "support/printing.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/notice_card.h"

namespace quorvex::test {
namespace {

// A check that always finds the result it was given. It is always applicable and has a fixed
// priority, so a test decides the findings by the list it scans.
class Found : public EnvBlockerCheck {
 public:
  explicit Found(EnvBlockerResult result) : result_(std::move(result)) {}
  QString id() const override { return result_.finding.id; }
  int priority() const override { return 1; }
  bool isApplicable() override { return true; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext>) override {
    // Copying also leaves result_ whole, so the same check finds the same thing on a later scan;
    // the restart test depends on that.
    std::optional<EnvBlockerResult> answer = result_;  // the task's return takes what it is given
    co_return answer;
  }

 private:
  EnvBlockerResult result_;
};

// The status is a warning for every finding made here; the severity argument is what varies and
// what the card's tone follows.
EnvBlockerResult finding(const char* id, BlockerSeverity severity, const char* title, const char* detail,
                         std::optional<QString> suggestion = std::nullopt) {
  EnvBlockerResult r;
  // Ids are plain ASCII, while the texts hold Chinese and need the UTF-8 conversion.
  r.finding.id = QString::fromLatin1(id);
  r.finding.status = DiagnosticStatus::warning;
  r.finding.title = QString::fromUtf8(title);
  r.finding.detail = QString::fromUtf8(detail);
  r.finding.suggestion = std::move(suggestion);
  r.severity = severity;
  return r;
}

class EnvironmentCardsTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home.context(), "zh_CN", true);
    // The port returns the fixture's list at the time it is called, so replacing the checks later
    // changes what the next scan runs without building a new scanner.
    scanner = std::make_unique<EnvBlockerScanner>(
        clock, EnvBlockerScanner::Ports{.checks = [this] { return checks; }, .started = {}});
  }
  void TearDown() override {
    // The widgets go first: the list's close callback calls the scanner, which therefore has to
    // outlive them.
    host.reset();
    scanner.reset();
    uninstallScreen(home.context());
  }
  // Taken by value so that the results can be moved into the checks. The list is replaced, not
  // added to, and the call returns when the scan has finished.
  void scan(QList<EnvBlockerResult> results) {
    checks.clear();
    for (EnvBlockerResult& r : results) checks << std::make_shared<Found>(std::move(r));
    waitRethrow(scanner->scan(QStringLiteral("manual")));
  }
  // In a column like the shell's, under a banner-sized box.
  void show() {
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    column->addWidget(new QWidget);
    // The host owns the list and the pointer is just for reading, so it is valid from show() until
    // the host is reset in TearDown.
    list = new EnvironmentBlockerCardList(state.envBlockerFindingsProvider,
                                          [this](QString id) { scanner->dismiss(id); }, host.get());
    column->addWidget(list);
    column->addStretch(1);
    host->resize(560, 400);
    host->show();
  }
  // Titles in the order of the cards, so a comparison covers the order as well as the content.
  QStringList shownTitles() const {
    QStringList out;
    for (NoticeCard* card : list->cards()) out << card->title();
    return out;
  }

  TempHome home;
  // Declared before the scanner and the host so that it outlives both: the scanner writes its
  // findings here and the list reads them.
  StateContainer state;
  EnvBlockerChecks checks;
  std::unique_ptr<EnvBlockerScanner> scanner;
  std::unique_ptr<QWidget> host;
  EnvironmentBlockerCardList* list = nullptr;
};

TEST_F(EnvironmentCardsTest, NothingFoundShowsNothingAndTakesNoRoom) {
  // Ties the scanner to the state; the findings of later scans reach the list through it, not
  // directly.
  scanner->start(&state);
  show();
  EXPECT_TRUE(list->cards().isEmpty());
  // Hidden, not merely empty, so the column's spacing does not count it.
  EXPECT_FALSE(list->isVisible());
  // Something found later shows; all gone again hides the list.
  scan({finding("env_enterprise_vpn", BlockerSeverity::warning, "检测到企业 VPN", "d")});
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->cards().size(), 1);
  // A scan without checks replaces the earlier findings with nothing.
  scan({});
  EXPECT_TRUE(list->cards().isEmpty());
  EXPECT_FALSE(list->isVisible());
}

TEST_F(EnvironmentCardsTest, EachSeverityHasItsToneAndTheCardCarriesTheFinding) {
  // Taken from the current theme, so the screen must be installed first. Comparing with theme
  // values keeps the test independent of the actual colours.
  const StatusColors& status = Theme::current().status();
  struct Case {
    BlockerSeverity severity;
    NoticeSeverity shown;
    QColor fill;
    QColor ink;
  } cases[] = {
      {BlockerSeverity::critical, NoticeSeverity::critical, status.danger.container, status.danger.color},
      {BlockerSeverity::warning, NoticeSeverity::warning, status.warning.container, status.warning.color},
      {BlockerSeverity::info, NoticeSeverity::info, status.info.container, status.info.color},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(memberName(c.severity).toStdString());
    // Fresh counters for each severity. The callbacks hold them by reference, and the card is
    // declared later in the same block, so it is gone before they are.
    int acted = 0;
    int closed = 0;
    EnvBlockerResult r = finding("env_security_software", c.severity, "检测到本机安全软件", "发现：某安全软件",
                                 QStringLiteral("在安全软件的信任区里添加这两个文件夹即可。"));
    r.finding.actionLabel = QStringLiteral("查看处理方法");
    r.finding.action = [&] { ++acted; };
    // The returned card has no parent here, so the test owns it through the unique_ptr.
    std::unique_ptr<NoticeCard> card(sharedNoticeCard(r, [&] { ++closed; }));
    EXPECT_EQ(card->severity(), c.shown);
    EXPECT_EQ(card->fill(), c.fill);
    EXPECT_EQ(card->ink(), c.ink);
    EXPECT_EQ(card->title(), "检测到本机安全软件");
    EXPECT_EQ(card->message(), "发现：某安全软件");
    // The finding's suggestion becomes the card's detail, while the finding's detail became the
    // message above.
    EXPECT_EQ(card->detail(), "在安全软件的信任区里添加这两个文件夹即可。");
    EXPECT_EQ(card->actionLabels(), QStringList{"查看处理方法"});
    // The press returns whether the action was there; the counter then shows that it ran once.
    EXPECT_TRUE(card->press(QStringLiteral("查看处理方法")));
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(closed, 0) << "the finding's action is not a close";
    ASSERT_NE(card->dismissButton(), nullptr);
    card->dismissButton()->click();
    EXPECT_EQ(closed, 1);
  }

  // A finding that carries texts in the interface's language shows those;
  // the Chinese ones stay for support.
  EnvBlockerResult translated = finding("env_security_software", BlockerSeverity::warning, "检测到本机安全软件",
                                        "发现：某安全软件", QStringLiteral("在信任区里添加这两个文件夹。"));
  translated.finding.actionLabel = QStringLiteral("查看处理方法");
  translated.finding.action = [] {};
  // With the shown texts set, the card must take all four of them, and the original fields keep
  // their values, as the last check on the title shows.
  translated.finding.shownTitle = QStringLiteral("Security software found");
  translated.finding.shownDetail = QStringLiteral("Found: some security software");
  translated.finding.shownSuggestion = QStringLiteral("Add the two folders to its trusted list.");
  translated.finding.shownActionLabel = QStringLiteral("How to fix it");
  std::unique_ptr<NoticeCard> english(sharedNoticeCard(translated, [] {}));
  EXPECT_EQ(english->title(), "Security software found");
  EXPECT_EQ(english->message(), "Found: some security software");
  EXPECT_EQ(english->detail(), "Add the two folders to its trusted list.");
  EXPECT_EQ(english->actionLabels(), QStringList{"How to fix it"});
  EXPECT_EQ(translated.finding.title, "检测到本机安全软件");

  // Without a suggestion or an action the card has neither.
  std::unique_ptr<NoticeCard> bare(
      sharedNoticeCard(finding("env_bank_security_plugin", BlockerSeverity::warning, "t", "m"), [] {}));
  // A missing suggestion gives an empty detail, and with no action label there is no button at
  // all.
  EXPECT_EQ(bare->detail(), QString());
  EXPECT_TRUE(bare->actionLabels().isEmpty());
}

TEST_F(EnvironmentCardsTest, AClosedCardsFindingIsGoneUntilTheScannerStartsAgain) {
  scanner->start(&state);
  show();
  scan({finding("env_rival_proxy_app", BlockerSeverity::critical, "检测到其他代理软件", "a"),
        finding("env_enterprise_vpn", BlockerSeverity::warning, "检测到企业 VPN", "b")});
  ASSERT_EQ(shownTitles(), (QStringList{"检测到其他代理软件", "检测到企业 VPN"}));

  // The close goes through the list's callback to the scanner's dismiss with the finding's id, and
  // the cards follow without waiting.
  list->cards().first()->dismissButton()->click();
  EXPECT_EQ(shownTitles(), QStringList{"检测到企业 VPN"});
  // The next scan finds it again and still keeps it hidden.
  scan({finding("env_rival_proxy_app", BlockerSeverity::critical, "检测到其他代理软件", "a"),
        finding("env_enterprise_vpn", BlockerSeverity::warning, "检测到企业 VPN", "b")});
  // The checks still find both, so the title is missing because the scanner remembers the closed
  // id, not because the finding went away.
  EXPECT_EQ(shownTitles(), QStringList{"检测到企业 VPN"});

  // Ending the run and starting again drops the remembered closings. The checks from the last scan
  // are still in the fixture's list.
  scanner->dispose();
  scanner->start(&state);
  // No scan is called here: the new start brings the findings by itself, some time later, which is
  // why the test waits for two cards.
  ASSERT_TRUE(eventually([&] { return list->cards().size() == 2; }));
  EXPECT_EQ(shownTitles(), (QStringList{"检测到其他代理软件", "检测到企业 VPN"}));
}

}  // namespace
}  // namespace quorvex::test
