/*
 * Builds the widgets the sign-in forms are made of: a painted mark, a width-capped column, a
 * scrolling page, a labelled input field and an error box. The field runs its validator only when
 * validate() is called, then shows the message under the input and marks the input invalid until
 * the next validate() or clearError(). Typing updates the counter and is passed on as a signal,
 * but does not touch the error. Colours come from the current theme.
 */
#include "ui_common/theme/tokens.h"
#include "screens/signin/signin_widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex {

namespace {

class ProductMark : public QWidget {
 public:
  ProductMark(IconName icon, int size) : icon_(icon) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::current().scheme();
    p.setPen(Qt::NoPen);
    p.setBrush(s.primaryContainer);
    // Everything scales with the width. At 100 pixels the corner radius is 28, the icon 56, and
    // its offset (100 - 56) / 2 = 22 on both axes.
    p.drawRoundedRect(rect(), width() * 0.28, width() * 0.28);
    const int inner = int(width() * 0.56);
    const QPixmap pix = iconPixmap(icon_, s.onPrimaryContainer, inner, devicePixelRatioF());
    p.drawPixmap((width() - inner) / 2, (height() - inner) / 2, pix);
  }

 private:
  IconName icon_;
};

}  // namespace

QWidget* productMark(IconName icon, int size) { return new ProductMark(icon, size); }

CappedColumn::CappedColumn(QWidget* child, int maxWidth, int wideFrom, QWidget* parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth), wideFrom_(wideFrom) {
  // The child takes the width up to its cap; the stretches share the rest.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  // The 1000 to 1 stretch gives the child nearly the whole row until it reaches its maximum width;
  // the two equal stretches then centre it. With a cap of 400 in a row of 1000, 300 stay free on
  // each side.
  row->addWidget(child_, 1000);
  row->addStretch(1);
  child_->setSizePolicy(QSizePolicy::Expanding, child_->sizePolicy().verticalPolicy());
  child_->setMaximumWidth(maxWidth_);
}

void CappedColumn::resizeEvent(QResizeEvent* event) {
  // From wideFrom_ upwards the cap holds; below it QWIDGETSIZE_MAX lifts the cap, so the child
  // fills a narrow row. The maximum is set only when the width crosses that threshold.
  const int cap = event->size().width() >= wideFrom_ ? maxWidth_ : QWIDGETSIZE_MAX;
  if (child_->maximumWidth() != cap) child_->setMaximumWidth(cap);
  QWidget::resizeEvent(event);
}

// The scroll area takes ownership of content and replaces its object name. The area itself has no
// parent yet, so the caller must place it in one. As the content is resized with the viewport and
// there is no horizontal bar, content with a larger minimum width is cut off.
QWidget* scrollPage(QWidget* content, const QString& objectName) {
  auto* area = new QScrollArea;
  area->setObjectName(objectName);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content->setObjectName(QStringLiteral("scrollBody"));
  area->setWidget(content);
  return area;
}

namespace {

// An open eye while the text shows, a struck-through one while hidden.
QIcon eyeIcon(bool hidden) {
  const QColor color = Theme::current().scheme().onSurfaceVariant;
  QPixmap pix(40, 40);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath eye;
  eye.moveTo(5, 20);
  // A quadratic curve goes only halfway to its control point: with ends at y 20 and the control at
  // 4, the upper lid peaks at 12. The lower one mirrors it at 28, leaving room for the pupil from
  // 15 to 25.
  eye.quadTo(20, 4, 35, 20);
  eye.quadTo(20, 36, 5, 20);
  p.drawPath(eye);
  p.drawEllipse(QPointF(20, 20), 5, 5);
  if (hidden) p.drawLine(QPointF(8, 32), QPointF(32, 8));
  return QIcon(pix);
}

}  // namespace

// Reads options_ and not the options parameter, which has been moved from. The counter and the
// reveal button exist only when their option asks for them, so later code tests both pointers.
FormField::FormField(Options options, FieldValidator validator, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), validator_(std::move(validator)), edit_(new QLineEdit) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::xs);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  auto* label = roleLabel(options_.label, TextRole::labelLarge);
  label->setBuddy(edit_);
  head->addWidget(label, 1);
  if (options_.limit) {
    counter_ = roleLabel({}, TextRole::labelSmall, {}, true);
    counter_->setWordWrap(false);
    head->addWidget(counter_);
  }
  column->addLayout(head);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::xs);
  edit_->setAccessibleName(options_.label);
  if (options_.hint) edit_->setPlaceholderText(*options_.hint);
  // The pattern lets digits and spaces through and also matches empty text, so the field can be
  // cleared.
  if (options_.digitsOnly)
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), edit_));
  row->addWidget(edit_, 1);
  if (options_.secret) {
    edit_->setEchoMode(QLineEdit::Password);
    reveal_ = new QToolButton;
    reveal_->setObjectName(QStringLiteral("revealButton"));
    reveal_->setCheckable(true);
    reveal_->setIcon(eyeIcon(true));
    reveal_->setIconSize(QSize(20, 20));
    reveal_->setCursor(Qt::PointingHandCursor);
    // The new state comes from the echo mode, not from the button's own check mark. setHidden()
    // then sets the mark to agree; setChecked() does not emit clicked, so this cannot loop.
    connect(reveal_, &QToolButton::clicked, this, [this] { setHidden(!hidden()); });
    row->addWidget(reveal_);
  }
  column->addLayout(row);
  error_ = roleLabel({}, TextRole::bodySmall, QStringLiteral("fieldError"));
  error_->setProperty("textRole", QStringLiteral("error"));
  error_->hide();
  column->addWidget(error_);
  connect(edit_, &QLineEdit::returnPressed, this, &FormField::submitted);
  // Also fires when the text is set from code. The counter is updated first, so a listener of
  // edited finds it current.
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
    updateCounter();
    emit edited(t);
  });
  updateCounter();
}

void FormField::setHidden(bool hidden) {
  edit_->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  if (reveal_) {
    reveal_->setChecked(!hidden);
    reveal_->setIcon(eyeIcon(hidden));
  }
}

void FormField::updateCounter() {
  // The limit is only shown, not enforced on input: 40 characters against a limit of 32 read
  // "40/32".
  if (counter_) counter_->setText(QStringLiteral("%1/%2").arg(edit_->text().size()).arg(*options_.limit));
}

bool FormField::validate() {
  // A field without a validator accepts everything. The validator gets the text untrimmed.
  const std::optional<QString> message = validator_ ? validator_(edit_->text()) : std::nullopt;
  error_->setText(message.value_or(QString()));
  error_->setVisible(message.has_value());
  edit_->setProperty("invalid", message.has_value());
  // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the style is
  // removed and applied again to make "invalid" take effect.
  edit_->style()->unpolish(edit_);
  edit_->style()->polish(edit_);
  return !message;
}

// Takes the message and the mark away without running the validator, so a cleared field is not
// thereby a valid one.
void FormField::clearError() {
  error_->clear();
  error_->hide();
  edit_->setProperty("invalid", false);
  edit_->style()->unpolish(edit_);
  edit_->style()->polish(edit_);
}

// isHidden() reflects the label's own hidden state, so an error is still answered while the page
// around it is not on screen.
QString FormField::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

ErrorBox::ErrorBox(QWidget* parent) : QLabel(parent) {
  // Plain text keeps a message that contains markup characters from being rendered as rich text.
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("errorBox"));
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setContentsMargins(space::md, space::snug, space::md, space::snug);
  setFont(Theme::current().font(TextRole::bodyMedium));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Theme::current().scheme().onErrorContainer);
  setPalette(p);
  setStyleSheet(QStringLiteral("color: %1;").arg(Theme::current().scheme().onErrorContainer.name()));
  hide();
}

// nullopt empties and hides the box; a present but empty string would still show it.
void ErrorBox::setMessage(const std::optional<QString>& message) {
  setText(message.value_or(QString()));
  setVisible(message.has_value());
}

void ErrorBox::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().scheme().errorContainer);
  p.drawRoundedRect(rect(), 8, 8);
  // The background painter must end before QLabel opens its own on the same widget. The label
  // paints last, so its text lies on top of the rounded fill.
  p.end();
  QLabel::paintEvent(event);
}

}  // namespace quorvex
