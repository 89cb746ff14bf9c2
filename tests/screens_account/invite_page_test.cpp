// The invite page: which cards it shows, the links it builds from the stored
// register links, the copied texts and the rebate rate.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>

#include "account_fixture.h"
#include "screens/account/invite_page.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// Opens the invite page for a chosen user and set of register links and reads back its cards,
// links, clipboard texts and rebate rate. The user is set before open() builds the page, and each
// case gets a new page, so the tests cover what a page shows when it opens and not how it follows
// later changes. Widgets are found by object name, so renaming one in the page breaks these tests.
// The invitation text and the rate format are also checked directly as plain functions.
const QString kHost = QStringLiteral("www.quorvex.test");

class InvitePageTest : public AccountScreenTest {
 public:
  std::unique_ptr<InvitePage> open(QList<RegisterLink> links = {}) {
    AccountScreenPorts ports = accountPorts();
    // The list is captured by value, so the port stays valid after the caller's argument is gone.
    ports.registerLinks = [links] { return links; };
    ports.webHost = [] { return kHost; };
    // The window is the page's Qt parent, yet the returned pointer owns it; the page has to be
    // destroyed before the window, or it would be deleted twice.
    auto page = std::make_unique<InvitePage>(ports, window.get());
    page->resize(window->size());
    page->show();
    settle();
    return page;
  }
  static QStringList texts(QWidget* page, const char* name) {
    QStringList out;
    for (QLabel* l : page->findChildren<QLabel*>(QString::fromLatin1(name))) out << l->text();
    return out;
  }
};

TEST_F(InvitePageTest, CardsFollowTheCodeAndTheInvitesLeft) {
  struct Case {
    const char* what;
    std::optional<UserInfo> user;
    QStringList present, absent;
  };
  UserInfo none = sampleUser();
  none.inviteNum = 0;
  UserInfo noCode = sampleUser();
  noCode.inviteCode.clear();
  // A missing code gives the same empty card as being signed out. With a code but no invites left,
  // a notice takes the place of the code, the links and the copy button.
  const QList<Case> cases = {
      {"signed out", std::nullopt, {"inviteEmptyCard", "inviteAboutCard"}, {"inviteCodeCard", "inviteCopyAll"}},
      {"no code", noCode, {"inviteEmptyCard", "inviteAboutCard"}, {"inviteCodeCard", "inviteNoneLeftCard"}},
      {"invites left", sampleUser(), {"inviteCodeCard", "inviteLinksCard", "inviteCopyAll", "inviteAboutCard"},
       {"inviteEmptyCard", "inviteNoneLeftCard"}},
      {"none left", none, {"inviteNoneLeftCard", "inviteAboutCard"}, {"inviteCodeCard", "inviteLinksCard", "inviteCopyAll"}},
  };
  for (const Case& c : cases) {
    auth().setCurrentUser(c.user);
    auto page = open();
    for (const QString& name : c.present) EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << c.what << " " << name.toStdString();
    for (const QString& name : c.absent) EXPECT_EQ(page->findChild<QWidget*>(name), nullptr) << c.what << " " << name.toStdString();
  }
}

TEST_F(InvitePageTest, LinksUseTheFirstAndLastStoredOnesOrTheWebAddress) {
  struct Case {
    QList<RegisterLink> links;
    QStringList labels, urls;
  };
  // With no stored link the address is built from the web host. A single link keeps its own label;
  // from two on, the first and last become main and backup, so of three the middle one is left
  // out.
  const QList<Case> cases = {
      {{}, {"注册链接"}, {"https://www.quorvex.test/auth/register?code=QX7K2M"}},
      {{{"官网", "https://a.example/r"}}, {"官网"}, {"https://a.example/r?code=QX7K2M"}},
      {{{"一线", "https://a.example/r"}, {"二线", "https://b.example/r"}, {"三线", "https://c.example/r"}},
       {"主链接（一线）", "备用链接（三线）"},
       {"https://a.example/r?code=QX7K2M", "https://c.example/r?code=QX7K2M"}},
  };
  signIn(sampleUser());
  for (const Case& c : cases) {
    auto page = open(c.links);
    EXPECT_EQ(texts(page.get(), "inviteLinkLabel"), c.labels);
    EXPECT_EQ(texts(page.get(), "inviteLinkUrl"), c.urls);
  }
}

TEST_F(InvitePageTest, InvitationTextCarriesLinksButNotTheirLabels) {
  const QString tail = "\n请复制链接到手机浏览器（Safari / Chrome）地址栏打开注册，请勿在微信内直接点击打开。\n";
  const QString head = "我的邀请注册链接（请复制到浏览器地址栏打开）：\n\n";
  EXPECT_EQ(buildInviteText("C 1", {}, kHost), head + "https://www.quorvex.test/auth/register?code=C 1\n" + tail);
  EXPECT_EQ(buildInviteText("C1", {{"官网", "https://a.example/r"}}, kHost), head + "https://a.example/r?code=C1\n" + tail);
  // Here "二线" is dropped and the remaining labels shrink to plain main and backup. The sentence
  // about trying the other link is expected only when there are two.
  EXPECT_EQ(buildInviteText("C1", {{"一线", "https://a.example/r"}, {"二线", "https://b.example/r"}, {"三线", "https://c.example/r"}},
                            kHost),
            head + "主链接：https://a.example/r?code=C1\n备用链接：https://c.example/r?code=C1\n\n如果其中一个链接打不开请尝试另一个。\n" +
                tail);
}

TEST_F(InvitePageTest, CopyButtonsFillTheClipboardAndSaySo) {
  signIn(sampleUser());
  auto page = open();
  auto* bar = page->findChild<PageMessageBar*>();
  ASSERT_NE(bar, nullptr);
  page->findChild<QToolButton*>("inviteCopyCode")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "QX7K2M");
  EXPECT_EQ(bar->text(), "邀请码已复制");
  page->findChild<QPushButton*>("inviteCopyAll")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), buildInviteText("QX7K2M", {}, kHost));
  EXPECT_EQ(bar->text(), "邀请信息已复制到剪贴板");
}

TEST_F(InvitePageTest, RebateRateIsWholeOrOneDecimal) {
  // One decimal is kept only when it is needed: 10 gives "10%" and 33.33 gives "33.3%". Zero and
  // negative rates show a dash instead of a percentage.
  const QList<std::pair<double, QString>> cases = {{10, "10%"}, {12.5, "12.5%"}, {0, "—"}, {-3, "—"}, {33.33, "33.3%"}};
  for (const auto& [rate, text] : cases) EXPECT_EQ(formatRebateRate(rate), text) << rate;
  UserInfo user = sampleUser();
  user.paybackRate = 10;
  signIn(user);
  auto page = open();
  EXPECT_EQ(texts(page.get(), "inviteRate"), QStringList{"10%"});
}

}  // namespace
}  // namespace quorvex::test
