// The chat page over the window: the unsupported view on this desktop, its
// browser button and the contact fallback when the browser does not open.
#include "screens/support/chat_overlay_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "support/screen_harness.h"
#include "support/support_services.h"
#include "support/temp_home.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex::test {
namespace {

// Opens the chat page through a real manager whose ports are filled by this fixture. The manager's
// insert builds the page over the window, rebuild lets it follow the manager's state, and remove
// deletes it, so page visibility and lifetime run through the manager. The faked site opener and
// clipboard can be made to fail, which leads the page to its contact notice. The page pointer
// clears itself when the page is deleted, so tests can check for removal directly.
class ChatOverlayPageTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override {
    installScreen(home.context(), "zh_CN", true);
    // A coroutine that never suspends, so a click or contactInBrowser has its result when the call
    // returns and the tests need no event loop in between.
    manager.openSite = [this]() -> QCoro::Task<bool> {
      ++siteOpens;
      const bool opens = browserWorks;
      co_return opens;
    };
    manager.surface.insert = [this] {
      ChatOverlayPorts ports;
      ports.siteUrl = [] { return QStringLiteral("https://quorvex.example"); };
      // The site list is read at each call, so a test can change it while the page stays open.
      ports.addresses = [this](const QString& primary) { return contactAddresses(primary, sites, {}); };
      ports.copy = [this](const QString& text) {
        // A refused copy records nothing, which lets a test tell a failed copy from one that was
        // never tried only by the notice.
        if (!clipboardWorks) return false;
        copied << text;
        return true;
      };
      page = new ChatOverlayPage(manager, std::move(ports), window.get());
    };
    manager.surface.rebuild = [this] { page->follow(); };
    // Deleting through the pointer also empties it, so a second dispose, as in the sign-out test
    // followed by TearDown, deletes null and does nothing.
    manager.surface.remove = [this] { delete page.data(); };
  }
  // The manager goes first, because its remove port deletes a page that lives in the window and
  // uses the installed context.
  void TearDown() override {
    manager.dispose();
    uninstallScreen(home.context());
  }

  QString barText() const { return page->messageBar()->text(); }
  QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }

  TempHome home;
  SupportChatManager manager;
  QPointer<ChatOverlayPage> page;
  QStringList sites;
  QStringList copied;
  int siteOpens = 0;
  bool browserWorks = true;
  bool clipboardWorks = true;
};

TEST_F(ChatOverlayPageTest, TheChatSaysItIsNotSupportedAndItsButtonOpensTheSite) {
  ASSERT_TRUE(QCoro::waitFor(manager.openChat()));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->geometry(), window->rect()) << "over the whole window";
  EXPECT_EQ(page->availability(), WebViewAvailability::unavailable);
  // The page writes its answer back to the manager, where the next page finds it.
  EXPECT_EQ(manager.availability, WebViewAvailability::unavailable) << "cached for the next page";
  auto* title = page->findChild<QLabel*>(QStringLiteral("chatUnsupportedTitle"));
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(title->text(), QStringLiteral("当前系统不支持内嵌客服"));

  QPushButton* contact = button("chatContactInBrowser");
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->text(), QStringLiteral("在浏览器中联系客服"));
  QTest::mouseClick(contact, Qt::LeftButton);
  EXPECT_EQ(siteOpens, 1);
  EXPECT_FALSE(page->messageBar()->isVisible()) << "the browser opened: no notice";

  // Back hides the page and keeps it; the next open shows the same one.
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_FALSE(page->isVisible());
  // The hidden page is kept under a running idle timer rather than deleted at once.
  EXPECT_TRUE(manager.idleTimerActive());
  // A plain pointer, kept to show that the second open reuses the page and does not build another.
  ChatOverlayPage* first = page;
  ASSERT_TRUE(QCoro::waitFor(manager.openChat()));
  EXPECT_EQ(page.data(), first);
  EXPECT_TRUE(page->isVisible());
}

// The start runs when the page first shows: a page that stays hidden
// leaves the manager alone, and one that shows takes what it holds.
TEST_F(ChatOverlayPageTest, ThePagesStartRunsWhenItFirstShowsAndTakesTheHeldAvailability) {
  // A page built while the manager is not visible stays hidden, which separates building it from
  // starting it.
  manager.visible = false;
  QPointer<ChatOverlayPage> hidden = new ChatOverlayPage(manager, ChatOverlayPorts{}, window.get());
  QCoreApplication::processEvents();
  EXPECT_FALSE(manager.availability) << "no check before the page shows";

  // A check of this desktop would end as unavailable, so if checking survives the show, the page
  // took the held value and ran no check.
  manager.availability = WebViewAvailability::checking;
  hidden->setVisible(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(hidden->availability(), WebViewAvailability::checking);
  EXPECT_EQ(manager.availability, WebViewAvailability::checking) << "a held availability is not checked again";
  delete hidden;

  manager.availability.reset();
  // With the manager visible the page shows while it is being built, so the answer is there on the
  // next line without processing events.
  manager.visible = true;
  QPointer<ChatOverlayPage> shown = new ChatOverlayPage(manager, ChatOverlayPorts{}, window.get());
  EXPECT_EQ(shown->availability(), WebViewAvailability::unavailable);
  EXPECT_EQ(manager.availability, WebViewAvailability::unavailable);
  delete shown;
  manager.visible = false;
}

// The browser does not open: the notice for 8 s, and the clipboard only
// when there is more than one address and it took them.
TEST_F(ChatOverlayPageTest, ABrowserThatDoesNotOpenLeavesTheContactNotice) {
  struct Case {
    const char* name;
    QStringList sites;
    bool clipboardWorks;
    QString notice;
    QStringList copied;
  };
  const QString site = "https://quorvex.example";
  // The primary site counts as one address. No extra site gives the plain notice and no copy. The
  // repeated site is dropped, so four entries become three and the notice still names the first
  // address; only the row with four different ones gets the text with the count. A failed copy
  // names the first address to open by hand.
  const Case cases[] = {
      {"one address", {}, true, "无法打开浏览器，请手动访问官网联系客服", {}},
      {"two, copied", {"https://b.example"}, true, "客服暂时无法打开，已复制客服地址到剪贴板：\n" + site,
       {site + "\nhttps://b.example"}},
      {"a repeat counts once", {site, "https://b.example", "https://c.example"}, true,
       "客服暂时无法打开，已复制客服地址到剪贴板：\n" + site, {site + "\nhttps://b.example\nhttps://c.example"}},
      {"four, copied", {"https://b.example", "https://c.example", "https://d.example"}, true,
       "客服暂时无法打开，已复制官网与备用客服地址(共 4 个)到剪贴板，可在浏览器中逐个尝试",
       {site + "\nhttps://b.example\nhttps://c.example\nhttps://d.example"}},
      {"the clipboard fails", {"https://b.example"}, false, "客服暂时无法打开，复制也失败了，请手动打开：\n" + site, {}},
  };
  browserWorks = false;
  ASSERT_TRUE(QCoro::waitFor(manager.openChat()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sites = c.sites;
    clipboardWorks = c.clipboardWorks;
    // The copy port appends, so texts from the row before would otherwise stay in the list.
    copied.clear();
    page->contactInBrowser();
    EXPECT_EQ(barText(), c.notice);
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(page->messageBar()->isVisible());
  }
  // The clock stood still during the loop, so the last notice's 8 s start here: it is still up at
  // 7.9 s and gone at 8.1 s.
  clock->advance(std::chrono::milliseconds(7900));
  EXPECT_TRUE(page->messageBar()->isVisible()) << "8 s";
  clock->advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(page->messageBar()->isVisible());
}

TEST_F(ChatOverlayPageTest, ThePageGoesAtSignOutAndTheNextOneTakesTheCachedAnswer) {
  // Set before opening so that the page takes it and stays on the connecting view, which a
  // finished check would replace.
  manager.availability = WebViewAvailability::checking;
  ASSERT_TRUE(QCoro::waitFor(manager.openChat()));
  auto* stack = page->findChild<QStackedWidget*>();
  ASSERT_TRUE(stack);
  EXPECT_EQ(page->availability(), WebViewAvailability::checking) << "the connecting view";
  EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("chatConnecting"))->isVisible());
  manager.dispose();
  EXPECT_FALSE(page) << "removed";
  // Drops the held checking value. Otherwise the new page would take it over and not reach the
  // unavailable answer.
  manager.availability.reset();
  ASSERT_TRUE(QCoro::waitFor(manager.openChat()));
  EXPECT_EQ(page->availability(), WebViewAvailability::unavailable);
}

}  // namespace
}  // namespace quorvex::test
