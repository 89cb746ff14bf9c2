// The kit's buttons and card: each kind is one the style sheet dresses, a
// press runs the callback once, and the card's fill follows the theme until
// a screen sets its own.
#include <QApplication>

#include "kit_fixture.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"

namespace quorvex::test {
namespace {

class ButtonsTest : public KitTest {};

TEST_F(ButtonsTest, EveryKindIsStyledAndPressesRunTheCallbackOnce) {
  const QString sheet = Theme::current().styleSheet();
  struct Case {
    ButtonKind kind;
    const char* property;  // null: the plain text button
  };
  for (const Case& c : {Case{ButtonKind::filled, "filled"}, Case{ButtonKind::tonal, "tonal"},
                        Case{ButtonKind::outlined, "outlined"}, Case{ButtonKind::text, nullptr}}) {
    SCOPED_TRACE(c.property ? c.property : "text");
    int pressed = 0;
    std::unique_ptr<QPushButton> b(makeButton(c.kind, QStringLiteral("Go"), QStringLiteral("go"), [&] { ++pressed; }));
    EXPECT_EQ(b->objectName(), QStringLiteral("go"));
    if (c.property) {
      EXPECT_EQ(b->property("kind").toString(), QLatin1String(c.property));
      EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton[kind=\"%1\"]").arg(QLatin1String(c.property))));
    } else {
      EXPECT_FALSE(b->property("kind").isValid());
    }
    b->click();
    EXPECT_EQ(pressed, 1);
  }
  // A button without a callback presses harmlessly.
  std::unique_ptr<QPushButton> plain(textButton(QStringLiteral("Later"), {}, {}));
  plain->click();
}

TEST_F(ButtonsTest, IconButtonsNameThemselvesByTheirTooltip) {
  int pressed = 0;
  std::unique_ptr<QToolButton> b(iconButton(IconName::refresh, QStringLiteral("Refresh"), [&] { ++pressed; }));
  EXPECT_EQ(b->accessibleName(), QStringLiteral("Refresh"));
  EXPECT_FALSE(b->icon().isNull());
  b->click();
  EXPECT_EQ(pressed, 1);
}

TEST_F(ButtonsTest, TheCardFillFollowsTheThemeUntilSet) {
  SharedCard card(nullptr);
  EXPECT_EQ(card.background(), Theme::current().scheme().surfaceContainer);
  Theme::current().configure(QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content, Brightness::dark, 1.0);
  EXPECT_EQ(card.background(), Theme::current().scheme().surfaceContainer);
  card.setBackground(Theme::current().status().warning.container);
  EXPECT_EQ(card.background(), Theme::current().status().warning.container);
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// How strongly a drawn chip's label reads: its text pixel farthest from the
// page's surface (the darkest on a light scheme, the lightest on a dark one).
int labelStrength(OptionChip& chip) {
  // Drawn over the page's own surface, as the chip sits on a page.
  QImage image(chip.size(), QImage::Format_RGB32);
  image.fill(Theme::current().scheme().surface);
  chip.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const int page = qGray(Theme::current().scheme().surface.rgb());
  int strongest = 0;
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 12; x < image.width() - 12; ++x)
      strongest = std::max(strongest, std::abs(qGray(image.pixel(x, y)) - page));
  return strongest;
}

TEST_F(ButtonsTest, TheChosenChipReadsAtLeastAsStronglyAsTheOthers) {
  for (const bool dark : {false, true}) {
    Theme::current().configure(QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content,
                               dark ? Brightness::dark : Brightness::light, 1.0);
    OptionChip chosen(QStringLiteral("Standard"), true, {}, std::nullopt, window.get());
    OptionChip other(QStringLiteral("Standard"), false, {}, std::nullopt, window.get());
    chosen.resize(chosen.minimumWidth(), chosen.height());
    other.resize(other.minimumWidth(), other.height());
    EXPECT_GE(labelStrength(chosen), labelStrength(other)) << (dark ? "dark" : "light");
  }
}

}  // namespace
}  // namespace quorvex::test
