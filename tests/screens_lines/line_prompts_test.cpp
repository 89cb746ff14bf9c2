// The line recommendation prompt over a real window: each way it can end.
#include "screens/lines/line_prompts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using Choice = std::optional<RecommendationChoice>;

// Closing the open routes at the end matters when a check stops a test early: a dialog left over
// would otherwise reach the teardown of the window it sits on.
class LinePromptsTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }
  // The candidate decides three things together: the text, the action's label and hasCandidate.
  // The same action button therefore ends in confirmSwitch with a candidate and in openLineList
  // without one.
  static RecommendationPrompt prompt(bool candidate) {
    RecommendationPrompt p;
    p.title = QStringLiteral("当前网络环境连接异常");
    // The tags are there on purpose, as a line name with markup in it, so that the plain text
    // check below has something to catch.
    p.text = candidate ? QStringLiteral("建议切换到：\n\n<b>日本 02</b>") : QStringLiteral("建议稍后重试");
    p.dismissLabel = QStringLiteral("暂不提醒");
    p.actionLabel = candidate ? QStringLiteral("自动换一条") : QStringLiteral("去线路页");
    p.hasCandidate = candidate;
    return p;
  }

  AppContext context;
};

TEST_F(LinePromptsTest, EachWayOutGivesItsAnswer) {
  struct Case {
    const char* what;
    bool candidate;
    std::function<void(QWidget*)> end;
    // An empty value means the dialog closed without an answer, which callers can tell from an
    // explicit dismiss.
    Choice answer;
  };
  const Case cases[] = {
      {"switch", true, [](QWidget* w) { dialogButton(w, QStringLiteral("自动换一条"))->click(); },
       RecommendationChoice::confirmSwitch},
      {"to the line list", false, [](QWidget* w) { dialogButton(w, QStringLiteral("去线路页"))->click(); },
       RecommendationChoice::openLineList},
      {"not now", true, [](QWidget* w) { dialogButton(w, QStringLiteral("暂不提醒"))->click(); },
       RecommendationChoice::dismiss},
      {"the barrier is no answer", true, [](QWidget* w) { topDialog(w)->close(std::nullopt); }, std::nullopt},
      {"closed from outside", true, [](QWidget*) { closeRecommendationDialog(); }, RecommendationChoice::dismiss},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the question without waiting for it, so the test can act on the dialog while the
    // answer is still pending.
    auto asking = SharedTask<Choice>::start(showRecommendationDialog(prompt(c.candidate), window.get()));
    settleEvents();
    ASSERT_NE(openRecommendationDialog(), nullptr);
    // Line names are shown as text, never as markup.
    auto* text = topDialog(window.get())->findChild<QLabel*>(QStringLiteral("lineRecommendationText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    c.end(window.get());
    settleEvents();
    // Checked before the wait, so a question left hanging fails here and does not block the test.
    ASSERT_TRUE(asking.isReady());
    EXPECT_EQ(waitRethrow(asking), c.answer);
    // Both the window's routes and the prompt's own record must be empty, or the next case would
    // find the old dialog.
    EXPECT_EQ(topDialog(window.get()), nullptr);
    EXPECT_EQ(openRecommendationDialog(), nullptr);
  }
  // Nothing open: a close from outside does nothing.
  closeRecommendationDialog();
}

}  // namespace
}  // namespace quorvex::test
