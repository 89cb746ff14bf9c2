/*
 * Shows the signed-in user's account on the dashboard and opens the shop on a tap.
 * AccountCard::rebuild throws the content away and builds it anew when the user, the restriction
 * or the service's status card changes; expanded_ and tallest_ carry over between builds. Work
 * started by a click inside the content must therefore outlive the clicked widget: fold and action
 * clicks are queued on the card, and the manual refresh holds its button by a QPointer. The
 * refresh button takes its look from the flags in HomeSources and its own running press.
 */
#include "screens/home/account_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/enums/screen_enums.h"
#include "screens/home/account_status_view.h"
#include "screens/home/quick_actions.h"
#include "screens/home/status_card/status_card_controller.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/usage_bars.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

QColor toneColor(NoticeTone tone) {
  const ColorScheme& s = Theme::current().scheme();
  switch (tone) {
    case NoticeTone::error: return s.errorContainer;
    // Opaque: the notice's texts keep the card's contrast.
    case NoticeTone::warning: return blend(s.surface, Theme::current().status().warning.color, 0.27);
    case NoticeTone::ok: return s.secondaryContainer;
    case NoticeTone::info: return s.surfaceContainerHighest;
  }
  // Reached by a value outside the enumerators, which gets the info colour.
  return s.surfaceContainerHighest;
}

QLabel* planChip(const QString& label, bool enterprise, QWidget* parent) {
  const ColorScheme& s = Theme::current().scheme();
  auto* chip = plainLabel(label, parent);
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setWeight(QFont::Bold);
  chip->setFont(f);
  // The style sheet below takes both colours in one arg call for %1 and %2; the later calls each
  // fill the lowest marker left: corner radius, vertical padding, horizontal padding.
  const QColor bg = enterprise ? s.tertiary : s.primary;
  const QColor fg = enterprise ? s.onTertiary : s.onPrimary;
  // A plan chip in the plan's colours; the kit's chips are outlined.
  chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: %4px %5px;")
                          .arg(bg.name(), fg.name())
                          .arg(radius::chip)
                          .arg(space::xxs)
                          .arg(space::sm));
  return chip;
}

QLabel* elided(const QString& text, QFont font, QWidget* parent) {
  auto* label = plainLabel(parent);
  label->setFont(font);
  label->setText(text);
  label->setToolTip(plainToolTip(text));
  label->setMinimumWidth(40);
  // Ignored takes the text's width out of the layout: a long title gets the room that is left,
  // down to 40 pixels, instead of widening the card. The tool tip carries the full text.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

// ---- refresh button ---------------------------------------------------

AccountRefreshButton::AccountRefreshButton(HomeContext& home, QColor accent, QWidget* parent)
    : QWidget(parent), home_(home), accent_(accent) {
  setFixedSize(32, 32);
  button_ = new QToolButton(this);
  button_->setAutoRaise(true);
  button_->setGeometry(0, 0, 32, 32);
  QColor iconColor = Theme::current().scheme().onSurface;
  iconColor.setAlphaF(0.55f);
  button_->setIcon(icon(IconName::refresh, iconColor, 17));
  button_->setIconSize(QSize(17, 17));
  button_->setToolTip(localizedMessage(QStringLiteral("Refresh account info"), QStringLiteral("homeRefreshAccount")));
  button_->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
  connect(button_, &QToolButton::clicked, this, [this] {
    // The coroutine starts at once and runs on after its task object is dropped, so nothing waits
    // for it here. It gets a QPointer because the button may be deleted before the refresh ends.
    auto task = runManualRefresh(QPointer<AccountRefreshButton>(this), &home_);
    Q_UNUSED(task);
  });
  spin_ = new QTimer(this);
  spin_->setInterval(50);
  connect(spin_, &QTimer::timeout, this, [this] {
    // 30 degrees every 50 ms make 12 frames, so one turn takes 600 ms; the modulo keeps the angle
    // below 360.
    angle_ = (angle_ + 30) % 360;
    update();
  });
  connect(&home_.sources, &HomeSources::flagsChanged, this, &AccountRefreshButton::refresh);
  refresh();
}

void AccountRefreshButton::refresh() {
  // The press flag counts as busy, so the spinner shows from the click on, whatever the sources
  // report. A payment check turns a busy look into the empty box; when nothing is busy, the icon
  // stays visible but disabled.
  const bool busy = home_.sources.accountRefreshBusy() || pressed_;
  const bool checking = home_.sources.paymentChecking();
  look_ = busy ? (checking ? Look::empty : Look::spinner) : Look::icon;
  button_->setVisible(look_ == Look::icon);
  button_->setEnabled(!checking);
  followSpinner();
  update();
}

bool AccountRefreshButton::spinning() const { return spin_->isActive(); }

// An idle card wakes nobody: the frames run while the spinner is drawn.
void AccountRefreshButton::followSpinner() {
  // The look can become spinner before the widget is on screen, as in the constructor, where
  // isVisible() is still false; showEvent then starts the timer. A running timer is left alone,
  // since starting it again would restart its interval and delay the next frame.
  const bool wanted = look_ == Look::spinner && isVisible();
  if (wanted && !spin_->isActive()) spin_->start();
  else if (!wanted) spin_->stop();
}

void AccountRefreshButton::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followSpinner();
}

void AccountRefreshButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  followSpinner();
}

void AccountRefreshButton::paintEvent(QPaintEvent*) {
  if (look_ != Look::spinner) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(accent_, 2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign makes the
  // growing angle turn clockwise, and 270 * 16 draws three quarters of a circle. The 14 pixel box
  // at 9 is centred in the 32 pixel widget.
  p.drawArc(QRectF(9, 9, 14, 14), -angle_ * 16, 270 * 16);
}

// While a payment check runs, taps here stay here.
void AccountRefreshButton::mousePressEvent(QMouseEvent* event) {
  // The base handler ignores the event, which passes it up to AccountCard, whose release handler
  // opens the shop. Accepting it keeps a tap on the disabled or hidden button from doing that.
  if (home_.sources.paymentChecking()) event->accept();
  else QWidget::mousePressEvent(event);
}
void AccountRefreshButton::mouseReleaseEvent(QMouseEvent* event) {
  if (home_.sources.paymentChecking()) event->accept();
  else QWidget::mouseReleaseEvent(event);
}

QCoro::Task<> AccountRefreshButton::runManualRefresh(QPointer<AccountRefreshButton> self, HomeContext* home) {
  // The status card is told first, on every press, even when the account refresh below does not
  // run. Its failure is logged and swallowed so that it cannot stop that refresh.
  if (home->statusCards) {
    try {
      home->statusCards->onUserAction(StatusCardTrigger::manualRefresh);
    } catch (...) {
      appLog(QStringLiteral("[status-card] manual refresh trigger failed: ") +
             describeException(std::current_exception()) + u'\n');
    }
  }
  // self is tested after the trigger because a rebuild of the card during that call deletes this
  // button. The pressed_ test keeps a second press from starting another refresh while the first
  // one runs.
  if (!home->ports.refreshAccount || !self || self->pressed_) co_return;
  // A press always answers: the spinner while it runs, then the failure or a short "updated".
  self->pressed_ = true;
  self->refresh();
  std::optional<QString> failure;
  try {
    auto refresh = home->ports.refreshAccount();
    failure = co_await std::move(refresh);
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  // The wait may have seen the card rebuilt and this button deleted with it. self is then null,
  // and neither the flag nor the look may be touched.
  if (!self) co_return;
  self->pressed_ = false;
  self->refresh();
  // No value and an empty string both count as success; a non-empty text is shown as the failure.
  if (failure && !failure->isEmpty()) showToast(*failure, std::nullopt, false, std::chrono::seconds(4));
  else showToast(localizedMessage(QStringLiteral("Account info updated"), QStringLiteral("homeAccountRefreshed")));
}

// ---- card -------------------------------------------------------------

AccountCard::AccountCard(HomeContext& home, QWidget* parent) : QWidget(parent), home_(home) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, space::xs, 0, space::xs);
  setCursor(Qt::PointingHandCursor);
  connect(&home_.sources, &HomeSources::userChanged, this, &AccountCard::rebuild);
  connect(&home_.sources, &HomeSources::restrictionChanged, this, &AccountCard::rebuild);
  if (home_.statusCards) connect(home_.statusCards, &StatusCardController::viewChanged, this, &AccountCard::rebuild);
  rebuild();
}

QString AccountCard::titleText() const { return title_ ? title_->text() : QString(); }
QString AccountCard::hintText() const { return hint_ && hint_->isVisible() ? hint_->text() : QString(); }
QString AccountCard::planText() const { return plan_ ? plan_->text() : QString(); }

QSize AccountCard::sizeHint() const { return empty_ ? QSize(0, 0) : QWidget::sizeHint(); }
QSize AccountCard::minimumSizeHint() const { return empty_ ? QSize(0, 0) : QWidget::minimumSizeHint(); }

void AccountCard::rebuild() {
  // Deletes all widgets of the last build at once, so the pointers to them are cleared right
  // after; the accessors and the click handlers test them for null. This must not run inside a
  // signal or event of one of these widgets.
  delete content_;
  content_ = nullptr;
  plan_ = title_ = hint_ = nullptr;
  usage_ = nullptr;
  refresh_ = nullptr;
  actions_ = nullptr;
  foldLink_ = nullptr;
  const std::optional<UserInfo>& user = home_.sources.user();
  empty_ = !user.has_value();
  statusCardShown_ = false;
  if (empty_) {
    // Without a user the height record is dropped, so the next account starts from its own height.
    tallest_ = 0;
    setVisible(false);
    updateGeometry();
    return;
  }
  setVisible(true);
  const HomeAccountStatus view = describeHomeAccount(*user);
  const StatusCardView card = home_.statusCards ? home_.statusCards->view() : StatusCardView{};
  statusCardShown_ = card.active;
  enterprise_ = view.enterprise;
  const ColorScheme& s = Theme::current().scheme();
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  plan_ = planChip(view.planLabel, view.enterprise, content_);
  header->addWidget(plan_);
  header->addSpacing(space::snug);
  QFont titleFont = Theme::current().font(TextRole::titleSmall);
  titleFont.setWeight(QFont::Medium);
  const QString title = card.active && card.primary && card.primary->title ? *card.primary->title : view.title;
  title_ = elided(title, titleFont, content_);
  header->addWidget(title_, 1);
  refresh_ = new AccountRefreshButton(home_, s.primary, content_);
  header->addWidget(refresh_);
  // The chevron stands for the whole-card tap and follows the same condition as tap(): the plain
  // card has it, a status card has it if it opens the shop.
  if (!card.active || cardOpensShop(card)) {
    auto* chevron = plainLabel(content_);
    QColor c = s.onSurface;
    c.setAlphaF(0.5f);
    chevron->setPixmap(iconPixmap(IconName::chevronRight, c, 18, devicePixelRatioF()));
    header->addWidget(chevron);
  }
  column->addLayout(header);
  std::optional<QString> hint = view.hint;
  // A primary notice replaces the account's hint even when it has no lines, which leaves no hint
  // at all. An active card without a primary notice keeps the account's own hint.
  if (card.active && card.primary) {
    hint = card.primary->lines.isEmpty() ? std::optional<QString>() : card.primary->lines.join(u'\n');
  }
  hint_ = elided(hint.value_or(QString()), Theme::current().font(TextRole::bodySmall), content_);
  hint_->setProperty("textRole", QStringLiteral("muted"));
  const bool folds = card.active && card.primary && noticeBodyFolds(card.primary->lines);
  if (card.active) {
    hint_->setWordWrap(true);
    // Undoes the Ignored width from elided(), so that the wrapped notice text takes part in the
    // layout with its real size.
    hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (folds && !expanded_) {
      // Three lines while folded.
      hint_->setMaximumHeight(QFontMetrics(hint_->font()).lineSpacing() * 3);
    }
  }
  if (hint) {
    column->addSpacing(space::xs);
    column->addWidget(hint_);
  } else {
    hint_->hide();
  }
  if (folds) {
    foldLink_ = plainLabel(expanded_ ? localizedMessage(QStringLiteral("Show less"), QStringLiteral("homeCollapse")) : localizedMessage(QStringLiteral("Show more"), QStringLiteral("homeExpand")), content_);
    foldLink_->setStyleSheet(QStringLiteral("color: %1;").arg(s.primary.name()));
    foldLink_->setCursor(Qt::PointingHandCursor);
    // A label has no click signal; eventFilter() picks up the mouse release on it.
    foldLink_->installEventFilter(this);
    column->addWidget(foldLink_);
  }
  if (card.active && card.primary && !card.primary->actions.isEmpty()) {
    actions_ = new QWidget(content_);
    auto* row = new QHBoxLayout(actions_);
    row->setContentsMargins(0, space::sm, 0, 0);
    row->setSpacing(space::sm);
    for (const StatusAction& action : card.primary->actions) {
      auto* b = new QPushButton(actionLabel(action), actions_);
      // The row is still empty for the first action, so that one alone gets the filled look.
      if (row->count() == 0) b->setProperty("kind", QStringLiteral("filled"));
      // The action is captured by value because the card it comes from is a local copy that ends
      // with rebuild().
      connect(b, &QPushButton::clicked, this, [this, action] {
        // The card may be rebuilt by what the action starts.
        QMetaObject::invokeMethod(this, [this, action] { runStatusCardAction(home_, action, QStringLiteral("account_card")); },
                                  Qt::QueuedConnection);
      });
      row->addWidget(b);
    }
    row->addStretch(1);
    column->addWidget(actions_);
  }
  // "我已支付" on a blocked account, and how its check goes.
  if (home_.ports.accountStatusPanel &&
      (home_.sources.restriction() || home_.sources.paymentConfirmUpdated())) {
    // The panel may also be wanted after the restriction has gone, while the payment confirmation
    // counts as updated. It becomes a child of the content and is deleted with it on the next
    // rebuild; a null panel adds nothing, not even the spacing.
    if (QWidget* panel = home_.ports.accountStatusPanel(home_.sources.restriction(),
                                                        AccountBlockDialogEntry::accountCard, true)) {
      panel->setParent(content_);
      column->addSpacing(space::sm);
      column->addWidget(panel);
    }
  }
  if (card.active && card.primary && card.primary->note) {
    auto* note = plainLabel(*card.primary->note, content_);
    note->setWordWrap(true);
    note->setFont(Theme::current().font(TextRole::labelSmall));
    note->setProperty("textRole", QStringLiteral("muted"));
    column->addSpacing(space::xs);
    column->addWidget(note);
  }
  if (card.active) {
    for (const StatusNotice& n : card.notices) {
      column->addSpacing(space::tight);
      QString text = n.title.value_or(QString());
      // Joins a further notice into one row: title "A" with lines "b" and "c" gives "A · b c", and
      // without a title just "b c".
      if (!n.lines.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral(" · ")) + n.lines.join(u' ');
      auto* row = elided(text, Theme::current().font(TextRole::bodySmall), content_);
      column->addWidget(row);
    }
  }
  // A status card can hide the usage bar but cannot force it onto a plan that shows no traffic.
  const bool traffic = card.active ? (card.showUsage && view.showTraffic) : view.showTraffic;
  if (traffic) {
    column->addSpacing(space::snug);
    usage_ = new TrafficUsageBar(user->transferUsed, user->transferTotal, content_);
    column->addWidget(usage_);
  }
  // The service's card usually brings a line and a row of buttons: an
  // invisible stand-in keeps their room while it is on its way, and height
  // is not given back later in the session, so the start button below stays
  // where the pointer found it.
  if (home_.statusCards && !card.active) {
    auto* room = new QWidget(content_);
    room->setObjectName(QStringLiteral("statusCardRoom"));
    auto* box = new QVBoxLayout(room);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    if (!hint) {
      box->addSpacing(space::xs);
      // The letter is never seen; it gives the label the true height of a line in this font, as
      // the button's letter does below.
      auto* line = plainLabel(QStringLiteral("X"), room);
      line->setFont(Theme::current().font(TextRole::bodySmall));
      box->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, space::sm, 0, 0);
    auto* button = new QPushButton(QStringLiteral("X"), room);
    button->setProperty("kind", QStringLiteral("filled"));
    row->addWidget(button);
    row->addStretch(1);
    box->addLayout(row);
    QSizePolicy keep = room->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    room->setSizePolicy(keep);
    // With a usage bar the last two items are its spacing and the bar, and the room goes before
    // both, where the status card's buttons would be. With header, spacing, hint, spacing and bar
    // the count is 5, so it is inserted at 3.
    column->insertWidget(traffic ? column->count() - 2 : column->count(), room);
    room->hide();
  }
  // The minimum height can grow but not shrink between builds: after a content of 120 pixels, one
  // of 90 still takes 120. Folding and the loss of the user set the record back to 0.
  tallest_ = std::max(tallest_, content_->sizeHint().height());
  content_->setMinimumHeight(tallest_);
  updateGeometry();
  update();
}

QStringList AccountCard::actionLabels() const {
  QStringList out;
  if (!actions_) return out;
  for (auto* b : actions_->findChildren<QPushButton*>()) out << b->text();
  return out;
}

void AccountCard::pressAction(const QString& label) {
  if (!actions_) return;
  // Clicks every button with this label. A click merely queues its action, so the buttons stay
  // alive during the loop.
  for (auto* b : actions_->findChildren<QPushButton*>()) {
    if (b->text() == label) b->click();
  }
}

QString AccountCard::foldLinkText() const { return foldLink_ ? foldLink_->text() : QString(); }

void AccountCard::toggleFold() {
  if (!foldLink_) return;
  expanded_ = !expanded_;
  tallest_ = 0;  // the user folded it: the card may take its new height
  // Queued because the call comes from an event of the fold link, which rebuild() deletes.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

bool AccountCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == foldLink_ && event->type() == QEvent::MouseButtonRelease) {
    toggleFold();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void AccountCard::tap() {
  if (empty_) return;
  if (home_.statusCards) {
    const StatusCardView card = home_.statusCards->view();
    // The view is read afresh at the tap, so the decision follows the current card and not the one
    // last built.
    if (card.active && !cardOpensShop(card)) {
      appLog(QStringLiteral("[status-card] whole-card tap ignored: the current card does not open the shop"));
      return;
    }
  }
  if (home_.ports.openShop) home_.ports.openShop();
}

void AccountCard::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the card, after dragging away, does not count as a tap.
  if (rect().contains(event->position().toPoint())) tap();
}

void AccountCard::paintEvent(QPaintEvent*) {
  if (empty_ || !content_) return;
  const ColorScheme& s = Theme::current().scheme();
  QColor fill = enterprise_ ? s.tertiaryContainer : s.surfaceContainerHighest;
  if (statusCardShown_ && home_.statusCards) {
    const StatusCardView card = home_.statusCards->view();
    if (card.primary) fill = toneColor(card.primary->tone);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // Fills the content's area, not the whole widget, so the layout's margins above and below stay
  // clear.
  p.drawRoundedRect(QRectF(content_->geometry()), radius::menu, radius::menu);
}

}  // namespace quorvex
