// The custom rules page over the real rule service and preferences file,
// on the fake clock; the apply and the core overrides are stand-ins at the
// ports, the dialogs are answered through the page's dialog hooks.
#include "screens/rules/custom_rules_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "profiles/user_rule_service.h"
#include "screens/rules/rule_section_view.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

class CustomRulesPageTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home.context(), "en", true);
    waitRethrow(service().ensureLoaded());
  }
  void TearDown() override {
    page.reset();
    uninstallScreen(home.context());
  }
  UserRuleService& service() { return home.context().service<UserRuleService>(); }

  CustomRulesPorts ports() {
    CustomRulesPorts p;
    p.applyProfile = [this] { ++applies; };
    p.findProcessMode = [this] { return mode; };
    p.setFindProcessMode = [this](FindProcessMode m) {
      mode = m;
      ++modeWrites;
    };
    p.desktopLan = [] { return DesktopLanFacts{}; };
    p.pushPage = [](QWidget* w) { delete w; };
    return p;
  }
  CustomRulesPage& open() {
    page = std::make_unique<CustomRulesPage>(service(), ports());
    page->ruleDialog = [this](UserRuleDialogSpec) -> QCoro::Task<std::optional<UserRule>> {
      co_return dialogAnswer;
    };
    page->confirmRisk = [](QString) -> QCoro::Task<bool> { co_return true; };
    page->confirm = [](QString, QString, QString) -> QCoro::Task<std::optional<bool>> { co_return true; };
    page->reviewRisky = [this](std::vector<std::pair<ParsedRuleLine, QString>> risky)
        -> QCoro::Task<std::optional<bool>> {
      reviewed = static_cast<int>(risky.size());
      co_return reviewAnswer;
    };
    settleEvents();
    return *page;
  }
  void seed(int n, UserRuleTarget target = UserRuleTarget::direct) {
    std::vector<UserRule> list;
    for (int i = 0; i < n; ++i) {
      UserRule r;
      r.id = 100 + i;
      r.pattern = QStringLiteral("r%1.example").arg(i);
      r.target = target;
      r.order = i;
      list.push_back(r);
    }
    service().publishFromScopeSwitch(list, false);
  }
  static UserRule candidate(const QString& pattern, UserRuleMatch match = UserRuleMatch::suffix,
                            UserRuleTarget target = UserRuleTarget::direct) {
    UserRule r;
    r.pattern = pattern;
    r.match = match;
    r.target = target;
    return r;
  }
  QString message() const { return page->messageBar()->text(); }

  TempHome home;
  std::unique_ptr<CustomRulesPage> page;
  int applies = 0;
  int modeWrites = 0;
  int reviewed = 0;
  FindProcessMode mode = FindProcessMode::off;
  std::optional<UserRule> dialogAnswer;
  std::optional<bool> reviewAnswer = true;
};

// Over rules already loaded the page is built once: the sections it made
// first are the ones that stay.
TEST_F(CustomRulesPageTest, APageOverLoadedRulesBuildsItsSectionsOnce) {
  seed(2);
  CustomRulesPage fresh(service(), ports());
  const QList<RuleSectionView*> built = fresh.findChildren<RuleSectionView*>();
  ASSERT_FALSE(built.isEmpty());
  settleEvents();
  EXPECT_EQ(fresh.findChildren<RuleSectionView*>(), built) << "built again over the same rules";
}

TEST_F(CustomRulesPageTest, ABurstOfChangesAppliesOnce400msAfterTheLast) {
  seed(1);
  CustomRulesPage& p = open();
  const UserRule rule = service().rules.value().front();
  for (bool on : {false, true, false}) {
    waitRethrow(p.switchRule(rule, on));
    clock->advance(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(applies, 0);
  clock->advance(std::chrono::milliseconds(249));
  EXPECT_EQ(applies, 0);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(applies, 1);
  clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(applies, 1);
  EXPECT_FALSE(service().rules.value().front().enabled);
}

TEST_F(CustomRulesPageTest, LeavingWithAPendingApplyRunsItAtOnce) {
  seed(1);
  waitRethrow(open().setPaused(true));
  clock->advance(std::chrono::milliseconds(100));
  page.reset();
  EXPECT_EQ(applies, 1);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(applies, 1);
  // Nothing pending: leaving applies nothing.
  open();
  page.reset();
  EXPECT_EQ(applies, 1);
}

TEST_F(CustomRulesPageTest, TheRuleLimitStopsOneAddAndABatch) {
  seed(kMaxUserRules);
  CustomRulesPage& p = open();
  dialogAnswer = candidate(QStringLiteral("new.example"));
  waitRethrow(p.addToTarget(UserRuleTarget::direct));
  EXPECT_EQ(message(), QStringLiteral("The limit of 500 rules is reached; delete some first"));
  EXPECT_FALSE(p.applyPending());
  EXPECT_EQ(service().rules.value().size(), kMaxUserRules);

  waitRethrow(p.addParsed(parseBulkRules(QStringLiteral("a.example\nb.example\n"), UserRuleTarget::direct)));
  EXPECT_EQ(message(), QStringLiteral("Added 0, skipped 2, ignored 1 empty lines (limit reached)"));
  EXPECT_FALSE(p.applyPending());
}

TEST_F(CustomRulesPageTest, BulkAddReviewsRiskyLinesAndReportsWhatItDid) {
  CustomRulesPage& p = open();
  const QString text = QStringLiteral("google.com\nok.example\nbad,line\n\n");
  reviewAnswer = false;  // remove the risky ones
  waitRethrow(p.addParsed(parseBulkRules(text, UserRuleTarget::direct)));
  EXPECT_EQ(reviewed, 1);
  EXPECT_EQ(message(), QStringLiteral("Added 1, skipped 1, ignored 1 empty lines"));
  ASSERT_EQ(service().rules.value().size(), 1);
  EXPECT_EQ(service().rules.value().front().pattern, QStringLiteral("ok.example"));
  EXPECT_TRUE(p.applyPending());

  reviewAnswer = std::nullopt;  // dismissed: nothing added, nothing said
  p.messageBar()->hideMessage();
  waitRethrow(p.addParsed(parseBulkRules(QStringLiteral("youtube.com"), UserRuleTarget::direct)));
  EXPECT_EQ(service().rules.value().size(), 1);
  reviewAnswer = false;
  waitRethrow(p.addParsed(parseBulkRules(QStringLiteral("youtube.com"), UserRuleTarget::direct)));
  EXPECT_EQ(message(), QStringLiteral("Every risky rule was cancelled"));
  waitRethrow(p.addParsed(parseBulkRules(QStringLiteral("# only a note"), UserRuleTarget::direct)));
  EXPECT_EQ(message(), QStringLiteral("No rules were entered"));
}

TEST_F(CustomRulesPageTest, AnApplicationRuleTurnsOnProcessLookupOnce) {
  CustomRulesPage& p = open();
  dialogAnswer = candidate(QStringLiteral("feishu.exe"), UserRuleMatch::process);
  waitRethrow(p.addToTarget(UserRuleTarget::direct));
  EXPECT_EQ(mode, FindProcessMode::always);
  EXPECT_EQ(modeWrites, 1);
  EXPECT_EQ(message(), QStringLiteral("\"Find process\" was turned on so that application rules take effect"));
  p.messageBar()->hideMessage();
  dialogAnswer = candidate(QStringLiteral("wechat.exe"), UserRuleMatch::process);
  waitRethrow(p.addToTarget(UserRuleTarget::direct));
  EXPECT_EQ(modeWrites, 1);
  EXPECT_EQ(message(), QString());
}

TEST_F(CustomRulesPageTest, DeletingThroughTheEditorCanBeUndone) {
  seed(3);
  CustomRulesPage& p = open();
  const UserRule middle = service().rules.value()[1];
  dialogAnswer = ruleDeletionMarker();
  waitRethrow(p.editRule(middle));
  ASSERT_EQ(service().rules.value().size(), 2);
  ASSERT_TRUE(p.messageBar()->actionButton()->isVisibleTo(p.messageBar()));
  p.messageBar()->actionButton()->click();
  settleEvents();
  const QList<UserRule> back = service().rules.value();
  ASSERT_EQ(back.size(), 3);
  EXPECT_EQ(back[1], middle);
  // Undoing twice does not store the rule twice.
  EXPECT_FALSE(waitRethrow(service().restoreRule(middle)));
}

TEST_F(CustomRulesPageTest, ARefusedRiskKeepsTheListAndSchedulesNothing) {
  CustomRulesPage& p = open();
  p.confirmRisk = [](QString) -> QCoro::Task<bool> { co_return false; };
  dialogAnswer = candidate(QStringLiteral("com"));
  waitRethrow(p.addToTarget(UserRuleTarget::direct));
  EXPECT_TRUE(service().rules.value().isEmpty());
  EXPECT_FALSE(p.applyPending());
}

// The risk question offers to think again rather than a bare Cancel, and
// that answer adds nothing.
TEST_F(CustomRulesPageTest, TheRiskQuestionOffersToThinkAgain) {
  page = std::make_unique<CustomRulesPage>(service(), ports());
  page->show();
  auto asking = page->confirmRisk(QStringLiteral("Every site would go direct"));
  QPushButton* keep = nullptr;
  ASSERT_TRUE(eventually([&] { return (keep = dialogButton(page.get(), "Let me think again")) != nullptr; }));
  EXPECT_EQ(dialogButton(page.get(), "Cancel"), nullptr);
  EXPECT_NE(dialogButton(page.get(), "Add it anyway"), nullptr);
  keep->click();
  EXPECT_FALSE(waitRethrow(std::move(asking)));
}

// The preview shows the lines the core gets; the proxy rules' placeholder
// is explained, and only when a line names it.
TEST_F(CustomRulesPageTest, ThePreviewExplainsTheProxyPlaceholderOnlyWhenALineNamesIt) {
  const struct {
    UserRuleTarget target;
    bool explained;
  } cases[] = {{UserRuleTarget::proxy, true}, {UserRuleTarget::direct, false}};
  for (const auto& c : cases) {
    seed(1, c.target);
    page = std::make_unique<CustomRulesPage>(service(), ports());
    page->show();
    auto showing = page->showCoreRulePreview();
    QLabel* text = nullptr;
    ASSERT_TRUE(eventually([&] {
      DialogRoute* dialog = topDialog(page.get());
      return dialog && (text = dialog->findChild<QLabel*>(QStringLiteral("rulesPreviewText"))) != nullptr;
    }));
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("DOMAIN-SUFFIX,r0.example,"))) << text->text().toStdString();
    EXPECT_EQ(topDialog(page.get())->findChild<QLabel*>(QStringLiteral("rulesPreviewMatchNote")) != nullptr, c.explained);
    QPushButton* close = dialogButton(page.get(), "Close");
    ASSERT_NE(close, nullptr);
    close->click();
    waitRethrow(std::move(showing));
    page.reset();
  }
}

TEST_F(CustomRulesPageTest, SectionsListTheirTargetInOrderAndErrorsTwice) {
  std::vector<UserRule> list;
  const std::tuple<int, UserRuleTarget, int, bool> rows[] = {
      {1, UserRuleTarget::proxy, 5, false}, {2, UserRuleTarget::direct, 3, true},
      {3, UserRuleTarget::proxy, 1, false}, {4, UserRuleTarget::reject, 2, false}};
  for (const auto& [id, target, order, erroring] : rows) {
    UserRule r;
    r.id = id;
    r.pattern = QStringLiteral("p%1.example").arg(id);
    r.target = target;
    r.order = order;
    if (erroring) r.lastError = QStringLiteral("bad");
    list.push_back(r);
  }
  service().publishFromScopeSwitch(list, true);
  CustomRulesPage& p = open();
  auto ids = [](RuleSectionView* view) {
    std::vector<int64_t> out;
    for (const UserRule& r : view->rules()) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(p.section(UserRuleTarget::proxy)), (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(ids(p.section(UserRuleTarget::direct)), (std::vector<int64_t>{2}));
  ASSERT_NE(p.errorSection(), nullptr);
  EXPECT_EQ(ids(p.errorSection()), (std::vector<int64_t>{2}));
  EXPECT_EQ(p.countLine()->text(), QStringLiteral("The master switch is off: 0 in effect (4 in all)"));

  // A tap on an erroring rule's switch changes nothing.
  RuleSectionView* direct = p.section(UserRuleTarget::direct);
  direct->tapAt(direct->toggleRect(0).center());
  settleEvents();
  EXPECT_FALSE(p.applyPending());
}

TEST_F(CustomRulesPageTest, DraggingReordersOnlyInAdvancedMode) {
  EXPECT_EQ(reorderedIds({1, 2, 3}, 0, 3), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(reorderedIds({1, 2, 3}, 2, 0), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_EQ(reorderedIds({1, 2, 3}, 1, 1), (std::vector<int64_t>{1, 2, 3}));
  seed(3);
  CustomRulesPage& p = open();
  p.resize(800, 1200);
  p.show();
  settleEvents();
  auto drag = [&](int from, int to) {
    RuleSectionView* view = p.section(UserRuleTarget::direct);
    const int h = RuleSectionView::rowHeight();
    const QPoint start(view->width() / 3, from * h + h / 2);
    const QPoint end(view->width() / 3, to * h + 1);
    QMouseEvent press(QEvent::MouseButtonPress, start, view->viewport()->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, end, view->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, end, view->viewport()->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QApplication::sendEvent(view->viewport(), &move);
    QApplication::sendEvent(view->viewport(), &release);
    settleEvents();
  };
  auto patterns = [&] {
    QStringList out;
    for (const UserRule& r : service().rules.value()) out << r.pattern;
    return out.join(',');
  };
  drag(0, 3);
  EXPECT_EQ(patterns(), QStringLiteral("r0.example,r1.example,r2.example"));
  p.setAdvancedMode(true);
  settleEvents();
  ASSERT_EQ(p.section(UserRuleTarget::direct)->height(), 3 * RuleSectionView::rowHeight());
  ASSERT_GT(p.section(UserRuleTarget::direct)->width(), 100);
  drag(0, 3);
  EXPECT_EQ(patterns(), QStringLiteral("r1.example,r2.example,r0.example"));
  // The stored order is written before the apply is scheduled.
  EXPECT_TRUE(eventually([&] { return p.applyPending(); }));
}

}  // namespace
}  // namespace quorvex::test
