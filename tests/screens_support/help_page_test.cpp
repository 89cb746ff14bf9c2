// The help page: which questions this platform lists and in which order,
// the cards that open to their answers, and the two ways on.
#include "screens/support/help_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "screens/support/help_entry_card.h"
#include "screens/support/help_faq.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Checks the audience filter by itself, then the help page that lists the questions on Linux. The
// page tests set the ports they need, open the page, and work on its cards and buttons as a user
// would. Cards are compared by title and position, so adding, removing or moving a question
// changes the expected list. The two buttons are checked through counters in the ports.
TEST(FaqAudienceTest, EachAudienceIsListedOnItsPlatformsOnly) {
  struct Case {
    FaqAudience audience;
    bool linux, windows, macos, android;
  };
  // Desktop covers the three desktop systems and leaves out Android, while the windows and android
  // audiences match one platform each.
  const Case cases[] = {
      {FaqAudience::all, true, true, true, true},
      {FaqAudience::desktop, true, true, true, false},
      {FaqAudience::windows, false, true, false, false},
      {FaqAudience::android, false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(faqListedOn(c.audience, HelpPlatform::linux), c.linux) << int(c.audience);
    EXPECT_EQ(faqListedOn(c.audience, HelpPlatform::windows), c.windows) << int(c.audience);
    EXPECT_EQ(faqListedOn(c.audience, HelpPlatform::macos), c.macos) << int(c.audience);
    EXPECT_EQ(faqListedOn(c.audience, HelpPlatform::android), c.android) << int(c.audience);
  }
}

class HelpPageTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override { installScreen(home.context(), "zh_CN", true); }
  // The page is destroyed before the screen context it was built in is taken down.
  void TearDown() override {
    page.reset();
    uninstallScreen(home.context());
  }
  // Not part of SetUp, because the page gets its ports when it is built and a test must be able to
  // fill them first. The page is also shown, since isVisible is false for children of a hidden
  // window.
  void open() {
    page = std::make_unique<HelpPage>(ports);
    page->resize(700, 900);
    page->show();
  }
  TempHome home;
  HelpPagePorts ports;
  std::unique_ptr<HelpPage> page;
};

TEST_F(HelpPageTest, LinuxListsThirteenQuestionsInOrderEachClosedUntilTapped) {
  open();
  QStringList titles;
  for (HelpEntryCard* card : page->cards()) titles << card->title();
  EXPECT_EQ(titles, (QStringList{"如何连接？", "电脑开机后如何自动连接？", "规则模式和全局模式有什么区别？",
                                 "什么是虚拟网卡 (TUN)？", "如何切换节点/线路？", "流量用完了怎么办？",
                                 "套餐到期了还能使用吗？", "连接后无法访问网站？", "连接后，官网或在线客服打不开？",
                                 "公司或学校网络下打不开，换手机流量就正常？", "改了自定义规则之后打不开了？",
                                 "软件的代理地址和端口是多少？", "支持哪些设备？iPhone 怎么用？"}));
  // The devices question is the last in the list above, so a new final entry would break the
  // checks that follow.
  HelpEntryCard* devices = page->cards().last();
  auto* answer = devices->findChild<QLabel*>(QStringLiteral("helpEntryBody"));
  ASSERT_NE(answer, nullptr);
  // The label exists while the card is closed; it is only hidden, so finding it does not mean the
  // answer is open.
  EXPECT_FALSE(answer->isVisible());
  // Opened by its arrow button, since these cards have no action button.
  devices->findChild<QToolButton*>(QStringLiteral("helpEntryChevron"))->click();
  EXPECT_TRUE(devices->expanded());
  EXPECT_TRUE(answer->isVisible());
  // The iOS client's name is the build's setting; line breaks stay breaks.
  EXPECT_TRUE(answer->text().contains(QStringLiteral("「Quorvex Mobile」"))) << answer->text().toStdString();
  // The answer is shown as rich text, where a plain line break would collapse into a space.
  EXPECT_TRUE(answer->text().contains(QStringLiteral("<br>")));
  // Opening the last card must leave the first one closed: each card keeps its own state.
  EXPECT_FALSE(page->cards().first()->expanded());
  for (HelpEntryCard* card : page->cards()) EXPECT_EQ(card->button(), nullptr) << "no Linux entry has an action";
}

TEST_F(HelpPageTest, TheTwoButtonsLeadToTheDiagnosisAndTheChat) {
  int diagnosis = 0;
  int chat = 0;
  // Both ports are set before open, as the page is built from them there.
  ports.openDiagnosis = [&] { ++diagnosis; };
  ports.openChat = [&] { ++chat; };
  open();
  page->findChild<QPushButton*>(QStringLiteral("helpDiagnosis"))->click();
  page->findChild<QPushButton*>(QStringLiteral("helpContactSupport"))->click();
  // Separate counters, each exactly 1, would show swapped buttons only by a missing or doubled
  // call, so each button is also looked up by its own name.
  EXPECT_EQ(diagnosis, 1);
  EXPECT_EQ(chat, 1);
}

}  // namespace
}  // namespace quorvex::test
