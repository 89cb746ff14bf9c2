// The account card's tags look as they did when each tag carried a style
// sheet of its own (fill, ink, corner and padding): same size, same pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <memory>

#include "foundation/app_context.h"
#include "screens/shop/shop_header.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex::test {
namespace {

// The tag as it was drawn before: a plain label under its own sheet.
std::unique_ptr<QLabel> styledTag(const QString& text, const QColor& fill, const QColor& ink, const QFont& font) {
  std::unique_ptr<QLabel> label(plainLabel(text));
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: %4px %5px;")
                           .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb))
                           .arg(radius::sm)
                           .arg(space::xxs)
                           .arg(space::sm));
  return label;
}

// Both tags side by side on one surface, as a card holds them: their
// corners show what lies under them.
bool drawnAlike(QLabel* tag, QLabel* before) {
  QWidget surface;
  surface.resize(400, 80);
  tag->setParent(&surface);
  before->setParent(&surface);
  tag->setGeometry(QRect(QPoint(10, 10), tag->sizeHint()));
  before->setGeometry(QRect(QPoint(10, 45), before->sizeHint()));
  surface.show();
  QCoreApplication::processEvents();
  const QImage all = surface.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const bool same = all.copy(tag->geometry()) == all.copy(before->geometry());
  tag->setParent(nullptr);
  before->setParent(nullptr);
  return same;
}

TEST(ShopHeaderTags, TheAccountCardsTagsLookAsTheyDidUnderTheirOwnSheets) {
  AppContext context;
  qApp->setStyleSheet(Theme::current().styleSheet());
  UserSummary user;
  user.planName = QStringLiteral("标准月付");
  user.hasBought = true;
  user.expireSeconds = 10 * 86400;
  user.trafficTotalGb = 200;
  std::unique_ptr<QWidget> card(accountSummaryCard(user));
  card->resize(520, card->sizeHint().height());
  card->show();
  QCoreApplication::processEvents();
  const ColorScheme& scheme = Theme::current().scheme();
  const QList<QLabel*> tags = card->findChildren<QLabel*>(QStringLiteral("accountChip"));
  ASSERT_FALSE(tags.isEmpty());
  for (QLabel* tag : tags) {
    SCOPED_TRACE(tag->text().toStdString());
    auto before = styledTag(tag->text(), scheme.surfaceContainerHighest, scheme.onSurfaceVariant, tag->font());
    EXPECT_EQ(tag->sizeHint(), before->sizeHint());
    QWidget* home = tag->parentWidget();
    const QRect place = tag->geometry();
    EXPECT_TRUE(drawnAlike(tag, before.get()));
    tag->setParent(home);
    tag->setGeometry(place);
  }
  card.reset();
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace quorvex::test
