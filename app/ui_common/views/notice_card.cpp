/*
 * Builds the whole card in the constructor: an icon, a column of texts and action buttons, and an
 * optional close button in one row. Severity chooses the colour set that the icon, title, texts,
 * buttons and fill share. The labels and buttons hold the content afterwards, and the accessors
 * read it back from them. The fill is looked up at paint time, while the text and icon colours are
 * set once at construction.
 */
#include "ui_common/views/notice_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

const StatusColor& toneColors(NoticeSeverity severity) {
  const StatusColors& status = Theme::current().status();
  switch (severity) {
    case NoticeSeverity::info: return status.info;
    case NoticeSeverity::warning: return status.warning;
    case NoticeSeverity::critical: return status.danger;
  }
  // Reached only for a value outside the enumerators.
  return status.info;
}

}  // namespace

NoticeCard::NoticeCard(NoticeSeverity severity, const QString& title, const QString& message,
                       const std::optional<QString>& detail, QList<NoticeAction> actions,
                       std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), severity_(severity) {
  setObjectName(QStringLiteral("noticeCard"));
  // Works this early because ink() depends on severity_, which the initializer list has already
  // set.
  const QColor ink = this->ink();
  const QColor text = toneColors(severity).onContainer;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space::md, space::md, space::sm, space::md);
  row->setSpacing(space::md);
  auto* icon = plainLabel(this);
  // Warning and critical share one glyph and differ only in colour.
  icon->setPixmap(iconPixmap(severity == NoticeSeverity::info ? IconName::info : IconName::warning, ink, 22, devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(space::xs);
  title_ = plainLabel(title, this);
  title_->setObjectName(QStringLiteral("noticeCardTitle"));
  title_->setWordWrap(true);
  QFont titleFont = Theme::current().font(TextRole::titleSmall);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("color:%1;").arg(ink.name()));
  column->addWidget(title_);
  message_ = plainLabel(message, this);
  message_->setObjectName(QStringLiteral("noticeCardMessage"));
  message_->setWordWrap(true);
  message_->setFont(Theme::current().font(TextRole::bodyMedium));
  message_->setStyleSheet(QStringLiteral("color:%1;").arg(text.name()));
  // An empty message keeps its label, merely hidden, so message() can read it without a null
  // check.
  message_->setVisible(!message.isEmpty());
  column->addWidget(message_);
  // A missing detail and an empty one are treated alike: no label is made, detail_ stays null and
  // detail() returns an empty string.
  if (detail && !detail->isEmpty()) {
    detail_ = plainLabel(*detail, this);
    detail_->setObjectName(QStringLiteral("noticeCardDetail"));
    detail_->setWordWrap(true);
    detail_->setFont(Theme::current().font(TextRole::bodySmall));
    QColor muted = text;
    muted.setAlphaF(0.8f);
    // The ARGB form carries the 0.8 alpha into the style sheet; the plain name() would drop it.
    detail_->setStyleSheet(QStringLiteral("color:%1;").arg(muted.name(QColor::HexArgb)));
    column->addWidget(detail_);
  }
  if (!actions.isEmpty()) {
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, space::xs, 0, 0);
    buttons->setSpacing(space::sm);
    // The list was passed by value, so each callback can be moved out of it into its button.
    for (NoticeAction& action : actions) {
      QPushButton* button = outlinedButton(action.label, QStringLiteral("noticeCardAction"), std::move(action.run));
      tintButton(button, toneColors(severity));
      buttons->addWidget(button);
      buttons_ << button;
    }
    // Takes up the spare width, so the buttons stay together at the start of the row.
    buttons->addStretch(1);
    column->addLayout(buttons);
  }
  row->addLayout(column, 1);
  // An empty function tests false, which leaves dismiss_ null and dismissButton() returning null.
  if (onDismiss) {
    dismiss_ = iconButton(IconName::close, localizedMessage("Close the notice", "noticeCardDismiss"),
                          std::move(onDismiss), 18);
    dismiss_->setObjectName(QStringLiteral("noticeCardDismiss"));
    row->addWidget(dismiss_, 0, Qt::AlignTop);
  }
}

QString NoticeCard::title() const { return title_->text(); }
QString NoticeCard::message() const { return message_->text(); }
QString NoticeCard::detail() const { return detail_ ? detail_->text() : QString(); }

QStringList NoticeCard::actionLabels() const {
  QStringList out;
  for (const QPushButton* b : buttons_) out << b->text();
  return out;
}

bool NoticeCard::press(const QString& label) {
  for (QPushButton* b : buttons_) {
    if (b->text() != label) continue;
    // Goes through the real button, so the action runs as it would on a user's click. With
    // duplicate labels only the first match is pressed.
    b->click();
    return true;
  }
  return false;
}

QColor NoticeCard::fill() const { return toneColors(severity_).container; }
QColor NoticeCard::ink() const { return toneColors(severity_).color; }

void NoticeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Without this the default pen would outline the card.
  p.setPen(Qt::NoPen);
  p.setBrush(fill());
  p.drawRoundedRect(QRectF(rect()), radius::md, radius::md);
}

}  // namespace quorvex
