/*
 * Draws the welcome screen's plan card from one UserInfo taken at construction: a header with the
 * plan's label, then a row each for the time left and the traffic. The texts come from
 * describeHomeAccount and planTrafficValue, and the labels holding them are kept so that the
 * accessors read back what is shown. Nothing here listens for account changes, so a changed
 * account needs a new card.
 */
#include "screens/home/account/plan_summary_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "models/byte_size.h"
#include "screens/home/account_status_view.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QString planTrafficValue(const UserInfo& user) {
  // A total of zero or less counts as no figure, even on a plan that shows traffic; the row then
  // points to the plan details.
  if (!describeHomeAccount(user).showTraffic || user.transferTotal <= 0) return localizedMessage(QStringLiteral("See the plan details"), QStringLiteral("homeSeePlanNotes"));
  return formatByteSize(user.transferTotal).spaced();
}

namespace {

// Appends one row to the column: icon, name, stretch, value. The stretch pushes the value to the
// far edge, and the value's label is returned so that the card can read its text later.
QLabel* figureRow(QVBoxLayout* column, QWidget* parent, IconName icon, const QString& label, const QString& value) {
  const ColorScheme& s = Theme::current().scheme();
  auto* row = new QHBoxLayout;
  auto* mark = plainLabel(parent);
  mark->setPixmap(iconPixmap(icon, s.onSurfaceVariant, 18, parent->devicePixelRatioF()));
  row->addWidget(mark);
  row->addSpacing(space::snug);
  auto* name = plainLabel(label, parent);
  name->setProperty("textRole", QStringLiteral("muted"));
  row->addWidget(name);
  row->addStretch(1);
  auto* shown = plainLabel(value, parent);
  QFont f = Theme::current().font(TextRole::bodyMedium);
  f.setWeight(QFont::DemiBold);
  shown->setFont(f);
  shown->setProperty("textRole", QStringLiteral("muted"));
  row->addWidget(shown);
  column->addLayout(row);
  return shown;
}

}  // namespace

PlanSummaryCard::PlanSummaryCard(UserInfo user, QWidget* parent) : QWidget(parent) {
  const HomeAccountStatus view = describeHomeAccount(user);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::roomy, space::lg, space::roomy);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  auto* icon = plainLabel(this);
  icon->setPixmap(iconPixmap(IconName::shield, Theme::current().scheme().primary, 20, devicePixelRatioF()));
  header->addWidget(icon, 0, Qt::AlignTop);
  header->addSpacing(space::sm);
  label_ = plainLabel(view.planLabel, this);
  QFont f = Theme::current().font(TextRole::titleMedium);
  f.setWeight(QFont::DemiBold);
  label_->setFont(f);
  label_->setWordWrap(true);
  // The label wraps, but the cap holds it to two lines of this font; a longer plan label is cut
  // off instead of making the card taller.
  label_->setMaximumHeight(QFontMetrics(f).lineSpacing() * 2);
  header->addWidget(label_, 1);
  column->addLayout(header);
  column->addSpacing(space::md);
  remaining_ = figureRow(column, this, IconName::info, localizedMessage(QStringLiteral("Time left"), QStringLiteral("homeRemainingTime")), view.remainingText);
  column->addSpacing(space::sm);
  traffic_ = figureRow(column, this, IconName::networkCheck, localizedMessage(QStringLiteral("Data left"), QStringLiteral("homeRemainingTraffic")), planTrafficValue(user));
}

QString PlanSummaryCard::planLabel() const { return label_->text(); }
QString PlanSummaryCard::remainingValue() const { return remaining_->text(); }
QString PlanSummaryCard::trafficValue() const { return traffic_->text(); }

void PlanSummaryCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().scheme().surfaceContainer);
  p.drawRoundedRect(QRectF(rect()), radius::menu, radius::menu);
}

}  // namespace quorvex
