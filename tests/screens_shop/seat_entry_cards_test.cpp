// The enterprise tab's head cards: the custom plan card's price, tags and
// tap, and the seat upgrade entry's line.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "screens/shop/seat_entry_cards.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Builds the enterprise tab's two head cards from hand-made price tables and previews, then reads
// their texts, tags and buttons and counts the callbacks a tap runs. The fixture installs the
// zh_CN screen on a temporary home before each test and removes it afterwards, so the Chinese
// literals depend on that setup. One helper fixes the seat range at 2 to 50, and a test supplies
// just the tiers and benefits it cares about.
class SeatEntryCardsTest : public ::testing::Test {
 protected:
  void SetUp() override { screen.installScreen(home.context(), "zh_CN", false); }
  void TearDown() override { screen.uninstallScreen(home.context()); }
  static SeatPriceTable table(QList<SeatPriceTier> tiers, QStringList benefits = {}) {
    SeatPriceTable t;
    t.enabled = true;
    t.seatMin = 2;
    t.seatMax = 50;
    t.tiers = std::move(tiers);
    t.benefits = std::move(benefits);
    return t;
  }
  TempHome home;
  ScreenHarness screen;
};

TEST_F(SeatEntryCardsTest, PriceRowFromTheLowestTier) {
  struct Case {
    const char* name;
    QList<SeatPriceTier> tiers;
    const char* price;  // none: no price row
  };
  // Row one: 2500 fen at 5 seats beats 3000 at 2 and reads ¥25.00. Row two: a tier priced 0 does
  // not count as the lowest, so 9000 wins and its own text "90" gains the sign. Row three: a text
  // that already starts with ¥ gets no second one.
  const Case cases[] = {
      {"equal prices keep the first lower one", {{2, 3000, {}, {}}, {5, 2500, {}, {}}, {10, 2500, {}, {}}}, "¥25.00起"},
      {"a first tier at 0 is replaced", {{2, 0, {}, {}}, {5, 9000, "90", {}}}, "¥90起"},
      {"the service's own text", {{2, 100000, "¥1000", {}}}, "¥1000起"},
      {"no tiers", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomPlanEntryCard card(table(c.tiers), false, {});
    if (!c.price) {
      EXPECT_EQ(card.price(), nullptr);
      continue;
    }
    ASSERT_NE(card.price(), nullptr);
    EXPECT_EQ(card.price()->text(), QString::fromUtf8(c.price));
  }
  CustomPlanEntryCard card(table({{2, 100, {}, {}}}), false, {});
  EXPECT_EQ(card.title()->text(), QStringLiteral("自定义企业套餐 团队人数自选（2-50人） 按人数实时报价"));
}

TEST_F(SeatEntryCardsTest, TapActionMembersLinkAndSixTags) {
  int taps = 0, members = 0;
  const QStringList seven = {"a", "b", "c", "d", "e", "f", "g"};
  CustomPlanEntryCard card(table({{2, 100, {}, {}}}, seven), true, [&] { ++taps; }, [&] { ++members; });
  card.resize(400, 400);
  // Seven benefits go in and the first six come out, in their order.
  EXPECT_EQ(card.tags(), seven.mid(0, 6));
  ASSERT_NE(card.customiseButton(), nullptr);
  EXPECT_EQ(card.customiseButton()->text(), QStringLiteral("立即定制"));
  card.customiseButton()->click();
  // Near the corner, so the press lands on the card itself and not on the button; together with
  // the click above that makes 2.
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 2) << "the button and the whole card run the tap";
  ASSERT_NE(card.membersButton(), nullptr);
  card.membersButton()->click();
  EXPECT_EQ(members, 1);

  CustomPlanEntryCard still(table({{2, 100, {}, {}}}), false, {}, [&] { ++members; });
  still.resize(400, 400);
  EXPECT_EQ(still.customiseButton(), nullptr);
  EXPECT_EQ(still.membersButton(), nullptr) << "member management only for a team plan";
  QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 2);
}

TEST_F(SeatEntryCardsTest, UpgradeEntryNamesTheStep) {
  SeatUpgradePreview preview;
  preview.currentSeats = 5;
  preview.targetSeats = 8;
  // The line takes this text as it stands; no amount in fen is set here.
  preview.topupText = QStringLiteral("¥1500");
  int taps = 0;
  SeatUpgradeEntryCard card(preview, [&] { ++taps; });
  card.resize(400, 100);
  EXPECT_EQ(card.line()->text(), QStringLiteral("当前 5 人 · 加到 8 人补 ¥1500"));
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace quorvex::test
