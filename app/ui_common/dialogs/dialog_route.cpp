#include "ui_common/dialogs/dialog_route.h"

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/app_context.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QPixmap blurredSnapshot(QWidget* window, qreal radius) {
  const QPixmap source = window->grab();
  QGraphicsScene scene;
  auto* item = new QGraphicsPixmapItem(source);
  auto* blur = new QGraphicsBlurEffect;
  blur->setBlurRadius(radius);
  blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(blur);
  scene.addItem(item);
  QPixmap out(source.size());
  out.setDevicePixelRatio(source.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter painter(&out);
  scene.render(&painter, QRectF(QPointF(0, 0), source.deviceIndependentSize()),
               QRectF(QPointF(0, 0), source.size()));
  return out;
}

DialogRoute::DialogRoute(QWidget* window, bool blurBackground) : OverlayRoute(window) {
  setObjectName(QStringLiteral("dialogRoute"));
  // Blur sigma 5 both ways reads as a radius of about 10.
  if (blurBackground && window->isVisible()) backdrop_ = blurredSnapshot(window, 10);
  auto* fade = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade);
  auto* in = new QPropertyAnimation(fade, "opacity", this);
  in->setDuration(150);
  in->setStartValue(0.0);
  in->setEndValue(1.0);
  connect(in, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
  in->start();
  show();
  raise();
  setFocus();
}

DialogRoute::~DialogRoute() {
  // A route torn down with its window still answers its awaiter.
  if (!closed_) {
    closed_ = true;
    emit finished(std::nullopt);
  }
}

void DialogRoute::close(std::optional<QVariant> result) {
  // A dialog that may not be dismissed ends only with a result (the back
  // key's dismissal is refused).
  if (closed_ || (!dismissible_ && !result)) return;
  result_ = std::move(result);
  closeRoute();
}

void DialogRoute::aboutToClose() { emit finished(result_); }

QList<DialogRoute*> DialogRoute::openRoutes(QWidget* window) {
  QList<DialogRoute*> routes;
  QList<QWidget*> windows;
  if (window) windows << window;
  else windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows)
    for (DialogRoute* r : w->findChildren<DialogRoute*>(Qt::FindDirectChildrenOnly))
      if (!r->isClosed()) routes << r;
  return routes;
}

void DialogRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!backdrop_.isNull()) p.drawPixmap(0, 0, backdrop_);
  p.fillRect(rect(), QColor(0, 0, 0, 97));
}

void DialogRoute::placeContent() {
  QWidget* card = content();
  card->adjustSize();
  const QSize room = size() - QSize(32, 32);
  QSize s = card->size().boundedTo(room);
  // Wrapped texts need the height for the width the card gets: a label's
  // own hint is for a width the card may not give it.
  if (card->hasHeightForWidth())
    s.setHeight(std::min(std::max(card->heightForWidth(s.width()), s.height()), room.height()));
  card->resize(s);
  card->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

DialogCard::DialogCard(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  setObjectName(QStringLiteral("dialogCard"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 18);
  column->setSpacing(16);
  title_ = plainLabel(title, this);
  title_->setFont(Theme::current().font(TextRole::titleLarge));
  title_->setWordWrap(true);
  column->addWidget(title_);
  if (content) column->addWidget(content, 1);
  actions_ = new QHBoxLayout;
  actions_->setSpacing(8);
  actions_->addStretch(1);
  column->addLayout(actions_);
  setMinimumWidth(280);
  setMaximumWidth(560);
}

void DialogCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

QPushButton* DialogCard::addAction(const QString& label, std::function<void()> onPressed) {
  auto* button = new QPushButton(label, this);
  button->setFont(Theme::current().font(TextRole::labelLarge));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [onPressed] { onPressed(); });
  actions_->addWidget(button);
  return button;
}

QCoro::Task<std::optional<QVariant>> showAppDialogRoute(std::function<QWidget*(DialogRoute&)> builder,
                                                        QPointer<QWidget> routeContext, bool blurBackground) {
  QWidget* window = routeContext ? routeContext->window() : AppContext::current().require<DialogHostService>().window();
  if (!window) co_return std::nullopt;
  QPointer<DialogRoute> route = new DialogRoute(window, blurBackground);
  route->setCard(builder(*route));
  if (route->isClosed()) co_return std::nullopt;
  const std::optional<QVariant> result = co_await qCoro(route.data(), &DialogRoute::finished);
  co_return result;
}

}  // namespace quorvex
