/*
 * Shows the LAN quota in three widgets: a page with a summary and one row per client, a banner
 * while addresses are blocked, and a small status chip. Each subscribes to the enforcer's state,
 * and the page also to the client tracker and the pin store; a change runs rebuild, which reads
 * the current values afresh instead of using what the callback was given. User actions go to the
 * enforcer, the pin store or a callback in sources_, and the display follows from the next state.
 * The destructors unsubscribe through these objects, so they must outlive the widgets.
 */
#include "screens/net_env/lan_devices.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "net_env/lan_services.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/illustration.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

QString txt(const char* english, const char* key, const QStringList& arguments = {}) {
  return localizedMessage(english, key, arguments);
}

QString num(qint64 n) { return QString::number(n); }

// The clock is optional; without one the system time is used and the page gets no minute timer.
QDateTime nowOf(Clock* clock) { return clock ? clock->now() : QDateTime::currentDateTime(); }

// The one icon pair of the rows and the chip.
QPixmap stateIcon(bool blocked, const QColor& color, qreal ratio) {
  return iconPixmap(blocked ? IconName::warning : IconName::globe, color, 20, ratio);
}

QString blockedLine(const LanQuotaState& quota) {
  return txt("LAN devices over the limit, {x} blocked", "lanBannerHead", {num(quota.blockedAddresses.size())});
}

}  // namespace

// Picks the unit by whole seconds and truncates: 59 gives "just now", 119 gives 1 minute, 7199
// gives 1 hour. A time later than now yields a negative count and so also reads "just now". From
// 86400 seconds on the local date is shown, with month and day unpadded and the time padded, such
// as 3-7 09:05.
QString formatRelativeTime(const QDateTime& time, const QDateTime& now) {
  const qint64 seconds = time.secsTo(now);
  if (seconds < 60) return txt("just now", "lanJustNow");
  if (seconds < 3600) return txt("{x} min ago", "lanMinutesAgo", {num(seconds / 60)});
  if (seconds < 86400) return txt("{x} h ago", "lanHoursAgo", {num(seconds / 3600)});
  const QDateTime local = time.toLocalTime();
  return QStringLiteral("%1-%2 %3:%4")
      .arg(local.date().month())
      .arg(local.date().day())
      .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
      .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

// Divides by 1024 until the value is below 1024 or the unit is GB: 1023 stays "1023B", 1536 gives
// "1.5KB", 5242880 goes to 5120 and then 5, giving "5.0MB". GB is the last unit, so 2048 GB stays
// "2048.0GB"; the unit < 2 test also keeps the index inside units.
QString formatByteCount(qint64 bytes) {
  if (bytes < 1024) return num(bytes) + QStringLiteral("B");
  double value = double(bytes) / 1024.0;
  const char* units[] = {"KB", "MB", "GB"};
  int unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1String(units[unit]);
}

// ---- page -------------------------------------------------------------------

LanDevicesPage::LanDevicesPage(LanViewSources sources, QWidget* parent)
    : PageScaffold(txt("LAN devices", "lanDevicesTitle"), new QScrollArea, parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("lanDevicesPage"));
  setShowBack(true);
  // The cast is unchecked and holds because the constructor hands PageScaffold a QScrollArea as
  // its body.
  auto* scroll = static_cast<QScrollArea*>(PageScaffold::body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QVBoxLayout* column = scrollingColumn(scroll, QMargins(space::lg, space::lg, space::lg, space::lg), space::md);
  summary_ = new QWidget;
  summary_->setObjectName(QStringLiteral("lanSummary"));
  summary_->setAttribute(Qt::WA_StyledBackground);
  auto* summaryBox = new QVBoxLayout(summary_);
  summaryBox->setContentsMargins(space::lg, space::md, space::lg, space::md);
  summaryBox->setSpacing(space::sm);
  summaryLines_ = plainLabel();
  summaryLines_->setObjectName(QStringLiteral("lanSummaryText"));
  summaryLines_->setWordWrap(true);
  summaryBox->addWidget(summaryLines_);
  // Without a purchase callback there is no upgrade button at all. The handler holds its own copy
  // of the callback, so it needs nothing from the page.
  if (sources_.purchase) {
    auto* upgrade = tonalButton(txt("Upgrade plan", "lanUpgrade"), QStringLiteral("lanDevicesUpgrade"),
                                [buy = sources_.purchase] { buy(QStringLiteral("lan_devices_page")); });
    upgrade->setIcon(icon(IconName::cart, Theme::current().scheme().primary, 18));
    summaryBox->addWidget(upgrade, 0, Qt::AlignLeft);
  }
  column->addWidget(summary_);
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(space::xs);
  column->addWidget(list);
  column->addStretch(1);

  // One generic lambda serves three value types, because rebuild reads everything itself. The
  // QPointer turns a late call into nothing once the page is gone.
  QPointer<LanDevicesPage> self(this);
  auto again = [self](const auto&) {
    if (self) self->rebuild();
  };
  quotaWatch_ = sources_.enforcer->state.subscribe(again);
  clientsWatch_ = sources_.tracker->snapshot.subscribe(again);
  pinsWatch_ = sources_.pins->pinned.subscribe(again);
  // "首次出现 … 分钟前" moves on while the page is open.
  if (sources_.clock) {
    minute_ = sources_.clock->createTimer();
    minute_->setSingleShot(false);
    minute_->setCallback([self] {
      if (self) self->rebuild();
    });
    minute_->start(std::chrono::minutes(1));
  }
  rebuild();
}

LanDevicesPage::~LanDevicesPage() {
  sources_.enforcer->state.unsubscribe(quotaWatch_);
  sources_.tracker->snapshot.unsubscribe(clientsWatch_);
  sources_.pins->pinned.unsubscribe(pinsWatch_);
}

QString LanDevicesPage::summaryText() const { return summaryLines_->text(); }

// Only the subtitle of each row is listed, in row order; with no clients the list is empty.
QStringList LanDevicesPage::rowTexts() const {
  QStringList out;
  for (QLabel* label : rowTexts_) out << label->text();
  return out;
}

QList<QAbstractButton*> LanDevicesPage::pinToggles() const { return toggles_; }

// Rewrites the summary and replaces every row, even if only the minute moved. Pointers to rows,
// subtitles or switches taken earlier must not be used afterwards, which is why rowTexts_ and
// toggles_ are emptied and refilled in the same pass.
void LanDevicesPage::rebuild() {
  const LanQuotaState& quota = sources_.enforcer->state.value();
  const LanClientSnapshot& clients = sources_.tracker->snapshot.value();
  const QSet<QString>& pinned = sources_.pins->pinned.value();
  const ColorScheme& scheme = Theme::current().scheme();
  const bool anyBlocked = !quota.blockedAddresses.isEmpty();
  QString first = quota.planDeviceLimit < 1
                      ? txt("The plan sets no device limit", "lanNoLimit")
                      : txt("Plan {x} devices / now {y}", "lanPlanLine", {num(quota.planDeviceLimit), num(quota.totalDevices)});
  QString second = txt("This computer's LAN {x}; LAN of all clients {y} in total.", "lanCountLine",
                       {num(quota.localLanCount), num(quota.lanTotal)});
  if (anyBlocked) second += txt("{x} blocked.", "lanBlockedLine", {num(quota.blockedAddresses.size())});
  summaryLines_->setText(first + u'\n' + second);
  summary_->setStyleSheet(QStringLiteral("#lanSummary{background:%1;border-radius:%2px;} #lanSummary QLabel{color:%3;}")
                              .arg((anyBlocked ? scheme.errorContainer : scheme.surfaceContainer).name())
                              .arg(radius::lg)
                              .arg((anyBlocked ? scheme.onErrorContainer : scheme.onSurface).name()));

  // Deleting a layout item leaves its widget alone, so the widget is released separately. It uses
  // deleteLater because flipping a switch can lead here while that switch is still emitting
  // toggled.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  rowTexts_.clear();
  toggles_.clear();
  if (clients.isEmpty()) {
    rows_->addWidget(new EmptyStatePlaceholder(
        txt("No LAN device has connected through this computer's proxy yet", "lanNoDevices"),
        EmptyIllustration::connection));
    return;
  }
  // One reading of the time serves all rows, so their ages are measured from the same moment.
  const QDateTime now = nowOf(sources_.clock);
  for (const LanClientRecord& client : clients) {
    const bool isPinned = pinned.contains(client.address);
    const bool blocked = quota.blockedAddresses.contains(client.address);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("lanRow-") + client.address);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(space::md, space::sm, space::md, space::sm);
    box->setSpacing(space::md);
    auto* mark = plainLabel();
    mark->setPixmap(stateIcon(blocked, blocked ? scheme.error : scheme.onSurfaceVariant, devicePixelRatioF()));
    box->addWidget(mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = plainLabel();
    // Long IPv6 addresses are cut; the tooltip has them whole.
    title->setText(title->fontMetrics().elidedText(client.address, Qt::ElideMiddle, 260));
    title->setToolTip(plainToolTip(client.address));
    texts->addWidget(title);
    // Blocked wins over pinned: an address that is both reads "blocked".
    const QString status = blocked    ? txt("blocked", "lanStatusBlocked")
                           : isPinned ? txt("kept", "lanStatusPinned")
                                      : txt("active", "lanStatusActive");
    auto* subtitle = plainLabel(txt("Status: {x} · first seen {y} · traffic {z}", "lanRowSubtitle",
                                    {status, formatRelativeTime(client.firstSeen, now),
                                     formatByteCount(client.uploadBytes + client.downloadBytes)}));
    subtitle->setFont(Theme::current().font(TextRole::bodySmall));
    subtitle->setProperty("textRole", QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    rowTexts_ << subtitle;
    box->addLayout(texts, 1);
    auto* pin = new SwitchControl;
    pin->setObjectName(QStringLiteral("lanPin-") + client.address);
    pin->setToolTip(txt("Keep online", "lanPinTip"));
    // Set before the connection below; otherwise building a pinned row would emit toggled and
    // write the pin back to the store.
    pin->setChecked(isPinned);
    // A pinned row stays enabled so that it can be released, while the others need a free place:
    // with allowedLanCount 2 and two pins, each unpinned row is disabled until one is let go. Pins
    // count even when their address has no row at the moment.
    pin->setEnabled(isPinned || pinned.size() < quota.allowedLanCount);
    LanPinnedIpStore* pins = sources_.pins;
    const QString address = client.address;
    // The handler copies the store pointer and the address, since client belongs to a snapshot
    // that can be replaced before the press. The row's status text is not updated here; that
    // happens when the store publishes.
    connect(pin, &QAbstractButton::toggled, this, [pins, address](bool on) {
      SharedTask<>::start(pins->setPinned(address, on));
    });
    box->addWidget(pin);
    toggles_ << pin;
    rows_->addWidget(row);
  }
}

// ---- banner -----------------------------------------------------------------

LanQuotaBanner::LanQuotaBanner(LanViewSources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("LanQuotaBanner"));
  setProperty("noticeHost", QStringLiteral("LanQuotaBanner"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(space::lg, space::sm, space::lg, space::sm);
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("lanBannerFrame"));
  frame->setAttribute(Qt::WA_StyledBackground);
  // The banner shows only while something is blocked, so its error colours are set once here and
  // rebuild does not touch them.
  const ColorScheme& scheme = Theme::current().scheme();
  frame->setStyleSheet(QStringLiteral("#lanBannerFrame{background:%1;border-radius:%2px;} #lanBannerFrame QLabel{color:%3;}")
                           .arg(scheme.errorContainer.name())
                           .arg(radius::lg)
                           .arg(scheme.onErrorContainer.name()));
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(space::lg, space::md, space::md, space::md);
  column->setSpacing(space::sm);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::sm);
  icon_ = plainLabel();
  icon_->setPixmap(stateIcon(true, scheme.onErrorContainer, devicePixelRatioF()));
  head->addWidget(icon_);
  headline_ = plainLabel();
  headline_->setObjectName(QStringLiteral("lanBannerHeadline"));
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  headline_->setFont(f);
  // The label's own text must not drive its width: Ignored lets the layout squeeze it, and the
  // text is then cut to the width it got.
  headline_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  head->addWidget(headline_, 1);
  QPointer<LanQuotaBanner> self(this);
  auto open = [self] {
    if (self && self->sources_.openDevicesPage) self->sources_.openDevicesPage();
  };
  shortManage_ = textButton(txt("Manage", "lanManageShort"), QStringLiteral("lanBannerManageShort"), open);
  head->addWidget(shortManage_);
  column->addLayout(head);
  detail_ = plainLabel();
  detail_->setWordWrap(true);
  column->addWidget(detail_);
  buttons_ = new QWidget;
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::sm);
  row->addStretch(1);
  manage_ = textButton(txt("Manage devices", "lanManageDevices"), QStringLiteral("lanBannerManage"), open);
  row->addWidget(manage_);
  upgrade_ = textButton(txt("Upgrade plan", "lanUpgrade"), QStringLiteral("lanBannerUpgrade"), [self] {
    if (self && self->sources_.purchase) self->sources_.purchase(QStringLiteral("lan_banner"));
  });
  upgrade_->setVisible(static_cast<bool>(sources_.purchase));
  row->addWidget(upgrade_);
  // The press only tells the enforcer; the banner folds when a state with bannerAcknowledged set
  // comes back through the subscription.
  acknowledge_ = tonalButton(txt("Got it", "lanAcknowledge"), QStringLiteral("lanBannerAcknowledge"), [self] {
    if (self) self->sources_.enforcer->acknowledgeBanner();
  });
  row->addWidget(acknowledge_);
  column->addWidget(buttons_);
  watch_ = sources_.enforcer->state.subscribe([self](const LanQuotaState&) {
    if (self) self->rebuild();
  });
  rebuild();
}

LanQuotaBanner::~LanQuotaBanner() { sources_.enforcer->state.unsubscribe(watch_); }

// The full sentence is kept in the tooltip, because the label's text may already be cut.
// resizeEvent starts from the same copy, so widening the banner brings the words back.
QString LanQuotaBanner::headline() const { return headline_->toolTip(); }
QString LanQuotaBanner::detail() const { return detail_->isHidden() ? QString() : detail_->text(); }

void LanQuotaBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QString line = headline_->toolTip();
  // The floor of 80 pixels keeps some text when the label has hardly any width yet, as before its
  // first layout.
  if (!line.isEmpty())
    headline_->setText(headline_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(80, headline_->width())));
}

// isHidden looks at this widget's own flag, so the size stays real while only a parent is hidden.
// A hidden banner asks for no room, which matters to a host that reads sizeHint itself.
QSize LanQuotaBanner::sizeHint() const { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }

// There are three looks: hidden with nothing blocked, full, and collapsed to the headline and the
// short Manage button once acknowledged. Hiding returns early and leaves the old texts in place,
// so headline() and detail() describe the present state only while the banner is shown.
void LanQuotaBanner::rebuild() {
  const LanQuotaState& quota = sources_.enforcer->state.value();
  const bool shown = !quota.blockedAddresses.isEmpty();
  setVisible(shown);
  if (!shown) return;
  collapsed_ = quota.bannerAcknowledged;
  const QString line = blockedLine(quota);
  headline_->setToolTip(line);
  headline_->setText(headline_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(80, headline_->width())));
  detail_->setText(txt("Devices your plan supports: {x}; connected now: {y}. Blocked devices cannot go online.",
                       "lanBannerDetail", {num(quota.planDeviceLimit), num(quota.totalDevices)}));
  detail_->setVisible(!collapsed_);
  buttons_->setVisible(!collapsed_);
  shortManage_->setVisible(collapsed_);
  updateGeometry();
}

// ---- chip -------------------------------------------------------------------

LanStatusChip::LanStatusChip(LanViewSources sources, QWidget* parent) : QWidget(parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("LanStatusChip"));
  setProperty("noticeHost", QStringLiteral("LanStatusChip"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(space::lg, space::sm, space::md, space::sm);
  row->setSpacing(space::sm);
  icon_ = plainLabel();
  row->addWidget(icon_);
  text_ = plainLabel();
  text_->setObjectName(QStringLiteral("lanChipText"));
  row->addWidget(text_, 1);
  chevron_ = plainLabel();
  row->addWidget(chevron_);
  QPointer<LanStatusChip> self(this);
  watch_ = sources_.enforcer->state.subscribe([self](const LanQuotaState&) {
    if (self) self->rebuild();
  });
  rebuild();
}

LanStatusChip::~LanStatusChip() { sources_.enforcer->state.unsubscribe(watch_); }

QString LanStatusChip::text() const { return text_->text(); }

QSize LanStatusChip::sizeHint() const { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }

void LanStatusChip::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the chip cancels the press.
  if (rect().contains(event->position().toPoint()) && sources_.openDevicesPage) sources_.openDevicesPage();
}

void LanStatusChip::rebuild() {
  const LanQuotaState& quota = sources_.enforcer->state.value();
  const bool blocked = !quota.blockedAddresses.isEmpty();
  // Blocked addresses alone are enough to show the chip, even with a local count of 0.
  setVisible(quota.localLanCount > 0 || blocked);
  const ColorScheme& scheme = Theme::current().scheme();
  const QColor fill = blocked ? scheme.errorContainer : scheme.surfaceContainerHighest;
  const QColor ink = blocked ? scheme.onErrorContainer : scheme.onSurface;
  setStyleSheet(QStringLiteral("#LanStatusChip{background:%1;border-radius:%2px;} #LanStatusChip QLabel{color:%3;}")
                    .arg(fill.name())
                    .arg(radius::pill)
                    .arg(ink.name()));
  icon_->setPixmap(stateIcon(blocked, ink, devicePixelRatioF()));
  chevron_->setPixmap(iconPixmap(IconName::chevronRight, ink, 18, devicePixelRatioF()));
  // Without a plan limit the chip counts this computer's LAN devices; with one it sets the total
  // against the plan: 5 devices, a limit of 3 and 2 blocked give "5 / 3 devices · 2 blocked".
  text_->setText(quota.planDeviceLimit < 1
                     ? txt("LAN devices: {x}", "lanChipCount", {num(quota.localLanCount)})
                     : txt("{x} / {y} devices · {z} blocked", "lanChipQuota",
                           {num(quota.totalDevices), num(quota.planDeviceLimit), num(quota.blockedAddresses.size())}));
  updateGeometry();
}

}  // namespace quorvex
