// The message centre: its times and order, the tiles following the
// coordinator, the detail marking read, "全部已读", the refresh indicator
// and the detail's action that opens only web addresses.
#include "screens/support/message_center_page.h"
#include "screens/support/message_strip.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>
#include <QApplication>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "support/screen_harness.h"
#include "support/support_services.h"
#include "support/temp_home.h"
#include "ui_common/views/small_items.h"

namespace quorvex::test {
namespace {

// Title and content carry the id, so id 3 gives "m3" and "content 3" and an expectation can tell
// by the text which message is on screen. `createdAt` counts seconds since the epoch; 0 stands for
// a message without a time.
AppMessage message(qint64 id, qint64 createdAt, bool pinned = false) {
  AppMessage m;
  m.id = id;
  m.title = QStringLiteral("m%1").arg(id);
  m.content = QStringLiteral("content %1").arg(id);
  m.createdAt = createdAt;
  m.isPinned = pinned;
  return m;
}

QList<qint64> idsOf(const QList<AppMessage>& messages) {
  QList<qint64> out;
  for (const AppMessage& m : messages) out << m.id;
  return out;
}

// The coordinator under test is real; only its fetch is replaced by a coroutine that returns
// `answer`. It runs on the harness's clock, so a test moves time with `clock->advance` instead of
// waiting. Pages pushed and links opened through the ports land in `pushed` and `opened`, where
// the tests read them.
class MessageCenterTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override {
    installScreen(home.context(), "zh_CN", true);
    coordinator.clock = clock;
    coordinator.fetch = [this](qint64) -> QCoro::Task<AppMessageFetch> {
      // Counted before the delay, so a fetch that is still running already shows in `fetches`.
      ++fetches;
      // With no delay the coroutine never suspends here, so a refresh can finish without the clock
      // moving. With a delay it stays open until the test advances the clock that far.
      if (answerDelay.count() > 0) co_await clock->sleep(answerDelay);
      // Copied after the sleep: the reply is what `answer` holds when the delay ends, not when the
      // fetch began.
      AppMessageFetch out = answer;
      co_return out;
    };
    ports.pushPage = [this](QWidget* page) {
      // The window becomes the parent and thereby the owner. `pushed` keeps QPointers, which turn
      // null if the window deletes a page first, so TearDown cannot delete it twice.
      page->setParent(window.get());
      pushed << page;
    };
    ports.openLink = [this](const QString& url) { opened << url; };
  }
  void TearDown() override {
    // The pages go before the screen is uninstalled and before the coordinator they were built on
    // is destroyed. A test that never opened the centre leaves a null pointer here, and deleting
    // null does nothing.
    delete page.data();
    for (const QPointer<QWidget>& p : pushed) delete p.data();
    uninstallScreen(home.context());
  }
  // Starts the coordinator and lets its first fetch bring `answer`.
  void startWith(QList<AppMessage> messages) {
    // Code 0 is a successful answer; the failed one further down carries 500, a text and no
    // messages.
    answer = AppMessageFetch{0, {}, std::move(messages), 1};
    coordinator.start();
    // The tests read the list straight after this call, so the first fetch has to be over by then.
    // That holds because `answerDelay` is still zero whenever this runs.
    clock->advance(std::chrono::seconds(3));
  }
  void openCentre() {
    page = new MessageCenterPage(coordinator, ports, window.get());
    page->resize(600, 800);
    page->show();
  }
  // Ids in the order the page lays its tiles out, which may differ from the order in the
  // coordinator's list.
  QList<qint64> tileIds() const {
    QList<qint64> out;
    for (MessageTile* t : page->tiles()) out << t->messageId();
    return out;
  }
  // Null when no tile has the id. Tests look a tile up again after a read mark instead of keeping
  // the pointer, so they do not depend on the page keeping the same widget.
  MessageTile* tile(qint64 id) const {
    for (MessageTile* t : page->tiles())
      if (t->messageId() == id) return t;
    return nullptr;
  }

  TempHome home;
  AppMessageCoordinator coordinator;
  AppMessageFetch answer;
  std::chrono::milliseconds answerDelay{0};
  int fetches = 0;
  MessageCenterPorts ports;
  QPointer<MessageCenterPage> page;
  QList<QPointer<QWidget>> pushed;
  QStringList opened;
};

TEST_F(MessageCenterTest, TimesReadAsAgoUpToAWeekThenAsTheDate) {
  // A fixed noon in local time keeps the expected texts the same on whatever day and in whatever
  // zone the test runs.
  const QDateTime now(QDate(2025, 3, 15), QTime(12, 0));
  const qint64 n = now.toSecsSinceEpoch();
  struct Case {
    qint64 createdAt;
    QString text;
  };
  // The cases sit near the limits. Zero and negative times give no text; 59 seconds ago and ten
  // minutes in the future both read "刚刚". Units round down: 61 minutes is one hour, 6 days and 23
  // hours is six days. 7 March 11:00 lies 8 days and 1 hour back, past the week, so the date is
  // shown.
  for (const Case& c : {Case{0, ""}, Case{-5, ""}, Case{n - 59, "刚刚"}, Case{n + 600, "刚刚"},
                        Case{n - 5 * 60, "5 分钟前"}, Case{n - 61 * 60, "1 小时前"},
                        Case{n - (6 * 86400 + 23 * 3600), "6 天前"},
                        Case{QDateTime(QDate(2025, 3, 7), QTime(11, 0)).toSecsSinceEpoch(), "2025-03-07"}})
    EXPECT_EQ(formatMessageTime(c.createdAt, now), c.text) << c.createdAt - n;
}

TEST_F(MessageCenterTest, PinnedComeFirstThenNewestFirst) {
  const qint64 n = 1'700'000'000;
  // Pinned 4 is an hour old and pinned 2 a week old, so 4 leads 2, and both come before the much
  // newer unpinned ones. Messages 3 and 5 share a second and fall back to the smaller id; 1 is the
  // oldest unpinned and ends the list.
  const QList<AppMessage> answerOrder = {message(1, n - 60), message(2, n - 7 * 86400, true), message(3, n - 10),
                                         message(4, n - 3600, true), message(5, n - 10)};
  EXPECT_EQ(idsOf(centreOrder(answerOrder)), QList<qint64>({4, 2, 3, 5, 1}));
  // The same second in the other answer order: still by id.
  const QList<AppMessage> swapped = {message(5, n - 10), message(3, n - 10), message(8, n - 10, true),
                                     message(6, n - 10, true)};
  EXPECT_EQ(idsOf(centreOrder(swapped)), QList<qint64>({6, 8, 3, 5}));
}

TEST_F(MessageCenterTest, OpeningAMessageMarksItReadAndMarkAllGoesAtZero) {
  const qint64 n = QDateTime::currentSecsSinceEpoch();
  startWith({message(1, n - 60), message(2, n - 120, true), message(3, n - 30)});
  openCentre();
  // Message 2 is the oldest of the three but pinned, so it leads; 3 is thirty seconds newer than
  // 1.
  EXPECT_EQ(tileIds(), QList<qint64>({2, 3, 1}));
  EXPECT_EQ(coordinator.messages.value().first().id, 1) << "the coordinator's list keeps the answer's order";
  ASSERT_TRUE(page->markAllButton());
  EXPECT_EQ(page->markAllButton()->text(), QStringLiteral("全部已读"));
  EXPECT_TRUE(page->markAllButton()->isVisible());
  ASSERT_TRUE(tile(3));
  EXPECT_TRUE(tile(3)->unread());
  EXPECT_EQ(tile(3)->titleLabel()->font().weight(), QFont::DemiBold);

  // The tap goes through `ports.pushPage`, which is how the detail page reaches `pushed`.
  tile(3)->tap();
  ASSERT_EQ(pushed.size(), 1);
  auto* detail = qobject_cast<MessageDetailPage*>(pushed[0].data());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->findChild<QLabel*>("messageDetailContent")->text(), QStringLiteral("content 3"));
  // Opening the detail is enough to mark the message: three unread become two, with nothing
  // clicked inside it.
  EXPECT_EQ(coordinator.unreadCount.value(), 2);
  ASSERT_TRUE(tile(3));
  EXPECT_FALSE(tile(3)->unread()) << "the row follows the read mark";
  EXPECT_EQ(tile(3)->titleLabel()->font().weight(), QFont::Normal);
  // `findChild` also finds hidden children, so null means the dot is no longer in the tile at all,
  // not merely invisible.
  EXPECT_EQ(tile(3)->findChild<QWidget*>("messageUnreadDot"), nullptr);
  EXPECT_TRUE(page->markAllButton()->isVisible());

  // Two messages are still unread here, so this click is what takes the count to zero and the
  // button away with it.
  QTest::mouseClick(page->markAllButton(), Qt::LeftButton);
  EXPECT_EQ(coordinator.unreadCount.value(), 0);
  EXPECT_FALSE(page->markAllButton()->isVisible());
  for (MessageTile* t : page->tiles()) EXPECT_FALSE(t->unread()) << t->messageId();
}

TEST_F(MessageCenterTest, OutsideTextIsPlainAndLongTitlesAreCutToTwoLines) {
  AppMessage loud = message(1, 0);
  // The tags have to appear as typed characters, and the 190 characters after them make the title
  // far too long for two lines.
  loud.title = QStringLiteral("<b>bold</b> ") + QString(190, QChar(u'长'));
  AppMessage untitled = message(2, 0);
  untitled.title.clear();
  startWith({loud, untitled});
  openCentre();
  // Where the title is cut depends on the width the label gets, so the pending layout has to run
  // before the text is read.
  QCoreApplication::processEvents();
  ClampedLabel* title = tile(1)->titleLabel();
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_TRUE(title->isCut()) << title->text().toStdString();
  EXPECT_TRUE(title->text().startsWith(QStringLiteral("<b>bold</b>")));
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
  EXPECT_LE(title->height(), 3 * title->fontMetrics().lineSpacing()) << "two lines";
  // `fullText` is the title before cutting; an empty title is replaced by the general "系统通知".
  EXPECT_EQ(tile(2)->titleLabel()->fullText(), QStringLiteral("系统通知"));
  EXPECT_EQ(tile(2)->findChild<QLabel*>("messageTime"), nullptr) << "no time without created_at";
}

TEST_F(MessageCenterTest, AnEmptyListStillRefreshesAndTheIndicatorEndsWithTheFetch) {
  startWith({});
  openCentre();
  EXPECT_TRUE(page->showsEmptyView());
  EXPECT_FALSE(page->markAllButton()->isVisible());
  // The first fetch has already been counted by `startWith`, so the expectations below are
  // relative to this number.
  const int before = fetches;

  // A failed answer: the indicator ends, the empty view stays.
  answer = AppMessageFetch{500, QStringLiteral("busy"), {}, std::nullopt};
  // The two seconds hold the fetch open, which is the only way to observe the loading state and
  // the second refresh being ignored.
  answerDelay = std::chrono::seconds(2);
  page->refresh();
  EXPECT_EQ(fetches, before + 1);
  EXPECT_TRUE(page->isLoading());
  page->refresh();  // while it runs: no second fetch
  EXPECT_EQ(fetches, before + 1);
  clock->advance(std::chrono::seconds(2));
  EXPECT_FALSE(page->isLoading());
  EXPECT_TRUE(page->showsEmptyView());

  // Cooling down: nothing runs, so nothing to wait for.
  page->refresh();
  // The last answer was a failure, yet the refresh is still held back, so a failed fetch does not
  // lift the waiting time.
  EXPECT_EQ(fetches, before + 1);
  EXPECT_FALSE(page->isLoading());

  // Sixty seconds take the page past the cooling-down time, so the F5 below is allowed to fetch
  // again.
  clock->advance(std::chrono::seconds(60));
  answer = AppMessageFetch{0, {}, {message(7, 0)}, 2};
  // Without a delay the fetch ends inside the key event, so the indicator is already off on the
  // next line.
  answerDelay = {};
  // F5 is the page's refresh too.
  page->window()->activateWindow();
  // Qt matches window shortcuts only in the active window, so the key is sent once activation has
  // really happened.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
  page->setFocus();
  QTest::keyClick(page, Qt::Key_F5);
  EXPECT_EQ(fetches, before + 2);
  EXPECT_FALSE(page->isLoading());
  EXPECT_FALSE(page->showsEmptyView());
  EXPECT_EQ(tileIds(), QList<qint64>({7}));
}

TEST_F(MessageCenterTest, TheDetailOffersOnlyWebActions) {
  struct Case {
    QString url;
    QString label;
    // `nullopt` means that no action button is expected.
    std::optional<QString> button;
  };
  // Plain http is refused just like ftp and an empty address; only https gets a button. The scheme
  // is compared without regard to case, and an empty label becomes "立即查看".
  for (const Case& c : {Case{"", "去看看", std::nullopt}, Case{"ftp://quorvex.example/f", "去看看", std::nullopt},
                        Case{"http://quorvex.example/a", "去看看", std::nullopt},
                        Case{"HTTPS://quorvex.example/a", "", QStringLiteral("立即查看")},
                        Case{"https://quorvex.example/b", "去看看", QStringLiteral("去看看")}}) {
    AppMessage m = message(9, 0);
    m.actionUrl = c.url;
    m.actionLabel = c.label;
    // Cleared for each case; otherwise the second accepted address would be found behind the first
    // and the comparison would fail.
    opened.clear();
    MessageDetailPage detail(coordinator, m, ports);
    EXPECT_EQ(detail.actionButton() != nullptr, c.button.has_value()) << c.url.toStdString();
    if (!detail.actionButton()) continue;
    EXPECT_EQ(detail.actionButton()->text(), *c.button);
    QTest::mouseClick(detail.actionButton(), Qt::LeftButton);
    // The address is handed on exactly as it came, with its capitals kept.
    EXPECT_EQ(opened, QStringList({c.url}));
  }
}

// An unbroken 4,000-character text from the service wraps inside the list
// and the detail page instead of making them as wide as the text.
TEST_F(MessageCenterTest, AnEndlessWordWrapsInsteadOfWideningTheList) {
  AppMessage endless = message(3, 0);
  // Neither text has a space or another place where a line could break by itself.
  endless.title = QString(200, QLatin1Char('T'));
  endless.content = QString(4000, QLatin1Char('x'));
  startWith({endless});
  openCentre();
  QCoreApplication::processEvents();
  ASSERT_NE(tile(3), nullptr);
  // A wrapping label cannot get narrower than its longest unbroken word, so without extra break
  // points the 200 and 4,000 letters would set the minimum width of the whole page.
  EXPECT_LE(page->minimumSizeHint().width(), 600) << "the list asks for no more than its window";
  EXPECT_LE(tile(3)->width(), page->width());
  auto* content = tile(3)->findChild<QLabel*>(QStringLiteral("messageContent"));
  ASSERT_NE(content, nullptr);
  EXPECT_LE(content->minimumSizeHint().width(), 300);

  MessageDetailPage detail(coordinator, endless, ports);
  detail.resize(600, 800);
  detail.show();
  QCoreApplication::processEvents();
  auto* full = detail.findChild<QLabel*>(QStringLiteral("messageDetailContent"));
  ASSERT_NE(full, nullptr);
  EXPECT_LE(full->width(), detail.width());
  EXPECT_GT(full->height(), full->fontMetrics().lineSpacing() * 10) << "the text runs over many lines";
  QString shown = full->text();
  // The shown text may hold zero-width spaces as break points. With those taken out it must equal
  // the service's text character for character.
  shown.remove(QChar(0x200B));
  EXPECT_EQ(shown, endless.content) << "nothing of the text is lost";
}

TEST_F(MessageCenterTest, TheStripPointsToTheFirstUnreadInTheServicesOrderAndItsCloseMarksItRead) {
  int centreOpened = 0;
  // The strip is on the stack although the window is its parent: its destructor takes it out of
  // the window at the end of the test, before TearDown, so the window does not delete it again.
  HomeMessageStrip strip(coordinator, [&] { ++centreOpened; }, window.get());
  EXPECT_FALSE(strip.isVisible()) << "nothing unread: no room taken";

  // Twelve unread, the newest pinned one last in the answer: the strip takes
  // the answer's first, not the centre's first.
  QList<AppMessage> twelve;
  for (qint64 id = 1; id <= 12; ++id) twelve << message(id, 1000 + id, id == 12);
  twelve[0].title.clear();
  startWith(twelve);
  EXPECT_TRUE(strip.isVisible());
  EXPECT_EQ(strip.shownMessageId(), 1);
  // Twelve unread messages go beyond one digit, so the badge stops at "9+" while `unreadCount`
  // keeps the real number.
  EXPECT_EQ(badgeText(strip.unreadCount()), QStringLiteral("9+"));
  EXPECT_EQ(strip.titleLabel()->fullText(), QStringLiteral("系统通知"));

  // The close button marks only the message on show: 1 is read, 2 moves up and twelve become
  // eleven. The strip itself stays while something is unread.
  strip.closeButton()->click();
  EXPECT_TRUE(coordinator.isRead(1));
  EXPECT_EQ(strip.shownMessageId(), 2);
  EXPECT_EQ(strip.unreadCount(), 11);
  // A click on the strip lands on the card its row sits in: the strip's
  // own handler still opens the centre.
  strip.resize(400, 80);
  strip.show();
  QApplication::processEvents();
  // The click is aimed at the centre of the label, so the strip needed a size and a finished
  // layout first.
  QTest::mouseClick(strip.titleLabel(), Qt::LeftButton);
  EXPECT_EQ(centreOpened, 1);

  coordinator.markAllRead();
  EXPECT_FALSE(strip.isVisible());
  EXPECT_EQ(strip.shownMessageId(), std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
