// The start button keeps still under the pointer while the dashboard's hosts
// fill after sign-in: the service's status card, the pending order banner,
// the improvement notice and the traffic figures, in the order and at the
// pace the running client gets them.
#include <QCursor>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "home_fixture.h"
#include "screens/home/account_card.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/start_button.h"
#include "screens/home/status_card/status_card_controller.h"
#include "status_card_fixture.h"

namespace quorvex::test {
namespace {

class DashboardStillnessTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    cardSession.userAt = &sources.user();
    StatusCardPorts p;
    p.fetch = [this]() -> QCoro::Task<ApiOutcome> {
      ApiOutcome o;
      o.kind = ApiOutcomeKind::ok;
      o.data = statusCardFor(*sources.user(), 600,
                             {{"key", "plan"},
                              {"title", "套餐有效"},
                              {"lines", {"个人套餐，到期前会提醒续费，流量每月一日重置"}},
                              {"actions", {{{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}},
                                           {{"label", "客服"}, {"kind", "cs"}}}}});
      co_return o;
    };
    cardPorts = p;
    freshCards();
    // The shop's banner comes through the port; it shows itself once the
    // pending order is read, as the shop's own banner does.
    dashboardCards.add(DashboardCardPlace::pendingOrderNotice, QStringLiteral("shop.pendingOrders"),
                       [this](QWidget* parent) {
                         banner = new QLabel(QStringLiteral("有一笔订单等待支付\n点此继续"), parent);
                         banner->setMinimumHeight(88);
                         banner->hide();
                         return banner;
                       });
    home.cards = &dashboardCards;
  }
  void freshCards() {
    cards = std::make_unique<StatusCardController>(cardSession, cardPorts);
    home.statusCards = cards.get();
  }
  QPoint buttonAt() const { return page->startButton()->mapToGlobal(QPoint(0, 0)); }
  void build() {
    page = std::make_unique<DashboardPage>(home);
    page->resize(900, 640);
    page->show();
    settle();
  }
  void pointAtButton() { QCursor::setPos(page->startButton()->mapToGlobal(page->startButton()->rect().center())); }
  // The hosts in the order the running client fills them after sign-in.
  void fillHosts(const std::function<void(const char*)>& after) {
    cards->attach();
    settle();
    after("status card");
    banner->show();
    settle();
    after("pending banner");
    UserInfo improved = *sources.user();
    improved.planName = QStringLiteral("高级套餐");
    improved.userClass = 2;
    sources.setUser(improved);
    settle();
    after("improvement notice");
    UserInfo traffic = *sources.user();
    traffic.transferUsed = 64LL << 30;
    sources.setUser(traffic);
    settle();
    after("traffic");
  }
  SessionValues cardSession;
  StatusCardPorts cardPorts;
  std::unique_ptr<StatusCardController> cards;
  DashboardCards dashboardCards;
  QPointer<QLabel> banner;
  std::unique_ptr<DashboardPage> page;
};

TEST_F(DashboardStillnessTest, TheStartButtonStaysUnderThePointerWhileTheHostsFill) {
  UserInfo signedIn = user();
  signedIn.transferTotal = 0;  // the figures come with the later refresh
  sources.setUser(signedIn);
  build();
  pointAtButton();
  const QPoint before = buttonAt();
  fillHosts([&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(buttonAt(), before) << buttonAt().y() << " was " << before.y() << " scroll "
                                  << page->scrollArea()->verticalScrollBar()->value() << " cursor " << QCursor::pos().y();
    EXPECT_TRUE(page->startButton()->rect().contains(page->startButton()->mapFromGlobal(QCursor::pos())));
  });
  // What arrived above is there to scroll back to.
  EXPECT_GT(page->scrollArea()->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(banner->isVisible());
}

TEST_F(DashboardStillnessTest, TheRoomKeptForThePointerGoesOnceThePointerLeaves) {
  UserInfo signedIn = user();
  signedIn.transferTotal = 0;
  sources.setUser(signedIn);
  build();
  // Tall enough that the page does not scroll on its own: keeping the
  // button still needs room below the column.
  page->resize(900, 1600);
  settle();
  pointAtButton();
  fillHosts([](const char*) {});
  QWidget* canvas = page->scrollArea()->widget();
  QWidget* viewport = page->scrollArea()->viewport();
  auto ownHeight = [&] {
    QWidget* column = canvas->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    return std::max(viewport->height(), column ? column->height() + 22 : 0);
  };
  ASSERT_GT(canvas->height(), ownHeight()) << "the arrivals needed room below the column";

  QCursor::setPos(page->mapToGlobal(QPoint(-400, -400)));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(viewport, &leave);
  settle();
  EXPECT_EQ(canvas->height(), ownHeight());
  QScrollBar* bar = page->scrollArea()->verticalScrollBar();
  EXPECT_LE(bar->value(), bar->maximum());
  EXPECT_TRUE(banner->isVisible());
}

// A pointer off the page, or resting on the page but not on the button (a
// returning start that opens under it): nothing it aims at moves with the
// button, so the page stays at its top with the arrivals in view.
TEST_F(DashboardStillnessTest, WithThePointerElsewhereTheNoticesShowInPlace) {
  struct Case {
    const char* name;
    std::function<QPoint(DashboardPage&)> pointer;
  };
  const Case cases[] = {
      {"off the page", [](DashboardPage& p) { return p.mapToGlobal(QPoint(-400, -400)); }},
      {"on the page, left of the column",
       [](DashboardPage& p) { return p.scrollArea()->viewport()->mapToGlobal(QPoint(4, p.height() / 2)); }},
      {"on the page, above the button",
       [](DashboardPage& p) { return p.startButton()->mapToGlobal(QPoint(p.startButton()->width() / 2, -8)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources.setUser(user());
    build();
    QCursor::setPos(c.pointer(*page));
    const QPoint before = buttonAt();
    cards->attach();
    settle();
    banner->show();
    settle();
    EXPECT_EQ(page->scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_GT(buttonAt().y(), before.y());
    page.reset();
    freshCards();
  }
}

}  // namespace
}  // namespace quorvex::test
