/*
 * Settles on one cause for a system proxy that could not be set and offers the actions that fit
 * it. takeOverVariant() reduces the flags in TakeOverSources to a single variant, which decides
 * the text, the action row and the background. rebuild() redraws the card when the sources signal
 * a change or the TUN or pause state moves. The retry and authorize clicks start coroutines that
 * write their outcome into the shared sources and call notify(), so results reach the card by the
 * same path as outside changes. The temporary TUN click changes the config instead.
 */
#include "screens/home/conflict/take_over_warning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/home/home_sources.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

using namespace std::chrono_literals;

// Several flags can be set at once and the first match wins, so the order is the rule. With
// managed and needsPrivilegeOffer both true the result is managed, whose row has no authorize
// button; elevated() would refuse a managed computer anyway. elevatedUnconfirmed stands before
// needsPrivilegeOffer, so a write that was authorized without effect is not offered again.
TakeOverVariant takeOverVariant(const TakeOverSources& s) {
  if (s.autoProxyDetected) return TakeOverVariant::autoProxy;
  if (s.managed) return TakeOverVariant::managed;
  if (s.elevatedUnconfirmed) return TakeOverVariant::authorizedIneffective;
  if (s.needsPrivilegeOffer) return TakeOverVariant::needsPrivilege;
  return TakeOverVariant::generic;
}

QString takeOverMessage(TakeOverVariant variant) {
  switch (variant) {
    case TakeOverVariant::autoProxy:
      return localizedMessage(QStringLiteral("Automatic proxy is on in the system and takes precedence over this app, so the proxy could not take over. Click 'How do I turn it off?' below and follow the steps, or switch to virtual adapter mode."), QStringLiteral("homeTakeOverAutoProxy"));
    case TakeOverVariant::managed:
      return localizedMessage(QStringLiteral("This computer's network is managed by a company or organisation policy, so normal mode may not take effect. Switching to virtual adapter mode is recommended."), QStringLiteral("homeTakeOverManaged"));
    case TakeOverVariant::authorizedIneffective:
      return localizedMessage(QStringLiteral("Authorization was granted, but the system still did not apply it; another network program may be holding it. Switch to virtual adapter mode, or restart the app or computer and try again."), QStringLiteral("homeTakeOverAuthorizedIneffective"));
    case TakeOverVariant::needsPrivilege:
      return localizedMessage(QStringLiteral("Changing the system network settings on this computer needs administrator authorization — this happens with standard (non-administrator) accounts and with computers managed by a company or organisation. Click 'Authorize' and enter your password — you will be asked once more when turning it off."), QStringLiteral("homeTakeOverNeedsPrivilege"));
    case TakeOverVariant::generic:
      return localizedMessage(QStringLiteral("The network could not be taken over; a VPN, security software or a system setting may be blocking it. Click 'View diagnostics' below to see what to do."), QStringLiteral("homeTakeOverGeneric"));
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return {};
}

namespace {

QString retryLabel() { return localizedMessage(QStringLiteral("Try again"), QStringLiteral("homeTakeOverRetry")); }
QString authorizeLabel() { return localizedMessage(QStringLiteral("Authorize"), QStringLiteral("homeTakeOverAuthorize")); }
QString howToCloseLabel() { return localizedMessage(QStringLiteral("How do I turn it off?"), QStringLiteral("homeTakeOverHowToClose")); }
QString diagnosticsLabel() { return localizedMessage(QStringLiteral("View diagnostics"), QStringLiteral("homeTakeOverDiagnostics")); }
QString temporaryTunLabel() { return localizedMessage(QStringLiteral("Turn on virtual adapter"), QStringLiteral("homeTakeOverTemporaryTun")); }
QString unansweredText() { return localizedMessage(QStringLiteral("Retry got no response; please use the virtual adapter"), QStringLiteral("homeTakeOverUnanswered")); }

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

TakeOverWarningCard::TakeOverWarningCard(HomeContext& home, TakeOverSources& sources, SystemProxyRetry& proxy,
                                         TakeOverPorts ports,
                                         QWidget* parent)
    : QWidget(parent), home_(home), sources_(sources), proxy_(proxy), ports_(std::move(ports)) {
  // Taken before the connection below, so the first change is compared with the state the card was
  // built on and not with a default ProxyState.
  lastState_ = sources_.proxyState;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::roomy, space::md, space::roomy, space::md);
  column->setSpacing(space::sm);
  message_ = plainLabel(this);
  message_->setWordWrap(true);
  message_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(message_);
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  column->addWidget(row_);
  connect(&sources_, &TakeOverSources::changed, this, [this] {
    const ProxyState& next = sources_.proxyState;
    // A change of port or of isStart lifts the block an unanswered retry left. After no answer on
    // port 7890, a notify() with only applyFailed changed keeps the text in the row; one that
    // brings port 7891 lets rebuild() offer the button again.
    if (retryUnanswered_ && (next.port != lastState_.port || next.isStart != lastState_.isStart)) {
      retryUnanswered_ = false;
    }
    lastState_ = next;
    rebuild();
  });
  // The TUN and pause states live outside the sources, so they need listeners of their own. The
  // old and new values are ignored because rebuild() reads the providers itself.
  auto redraw = [this](const auto&, const auto&) { rebuild(); };
  watches_ << home_.state.realTunEnableProvider.listen(redraw) << home_.derived.suspendProvider.listen(redraw);
  rebuild();
}

// Needs a failed write, a system proxy that is wanted and no pause. With TUN on, only the
// needsPrivilege variant still shows: a generic failure disappears, one with a privilege offer
// stays. rebuild(), the size hints, paintEvent() and temporaryTun() ask here, so they agree on
// when the card counts as present.
bool TakeOverWarningCard::shown() const {
  if (!sources_.applyFailed || !sources_.proxyState.systemProxy || home_.derived.suspendProvider.value()) return false;
  if (home_.state.realTunEnableProvider.value()) return takeOverVariant(sources_) == TakeOverVariant::needsPrivilege;
  return true;
}

// The hints shrink to nothing with the card, whatever room the old message would take.
QSize TakeOverWarningCard::sizeHint() const { return shown() ? QWidget::sizeHint() : QSize(0, 0); }
QSize TakeOverWarningCard::minimumSizeHint() const { return shown() ? QWidget::minimumSizeHint() : QSize(0, 0); }

// rebuild() returns before it sets the text when the card is not shown, so this can still be the
// message of an earlier failure.
QString TakeOverWarningCard::messageText() const { return message_->text(); }

QStringList TakeOverWarningCard::actions() const {
  QStringList out;
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Hidden children are skipped only while the card itself is visible, so the row of a card that
    // is not on screen can be read too.
    if (w->isHidden() && isVisible()) continue;
    if (auto* b = qobject_cast<QPushButton*>(w)) out << b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
  }
  return out;
}

// Compares the translated text, and a label without a match does nothing. The list is taken before
// the first click, which may rebuild the row: replaced buttons stay allocated until the event loop
// runs, and new ones are not pressed.
void TakeOverWarningCard::press(const QString& label) {
  for (auto* b : row_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->text() == label) b->click();
  }
}

void TakeOverWarningCard::rebuild() {
  setVisible(shown());
  // The click handler of one of these buttons may still be running, as retry() and elevated()
  // rebuild straight from it, so deletion is left to the event loop. Detaching the widgets first
  // takes them out of what actions() and press() find in row_.
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // Deleting a layout item leaves its widget alone; this clears what remains, such as the stretch
  // of the last pass.
  auto* row = static_cast<QHBoxLayout*>(row_->layout());
  while (QLayoutItem* item = row->takeAt(0)) delete item;
  updateGeometry();
  if (!shown()) return;
  const TakeOverVariant variant = takeOverVariant(sources_);
  message_->setText(takeOverMessage(variant));
  // Turns null when the card is destroyed, which the coroutines test after each wait before they
  // touch it.
  QPointer<TakeOverWarningCard> self(this);
  auto addButton = [&](const QString& label, std::function<void()> action) {
    auto* b = new QPushButton(label, row_);
    connect(b, &QPushButton::clicked, this, std::move(action));
    row->addWidget(b);
  };
  auto addText = [&](const QString& text) {
    auto* l = plainLabel(text, row_);
    l->setWordWrap(true);
    row->addWidget(l);
  };
  // Retry and authorize share one slot, which the other three variants leave out. The busy mark
  // goes before the unanswered text, and either one replaces the button.
  if (variant == TakeOverVariant::generic || variant == TakeOverVariant::needsPrivilege) {
    if (busy_) {
      addText(QStringLiteral("…"));
    } else if (retryUnanswered_) {
      addText(unansweredText());
    } else if (variant == TakeOverVariant::needsPrivilege) {
      addButton(authorizeLabel(), [self, this] {
        // The task object is dropped here and the coroutine runs on by itself, so it takes the
        // QPointer and its own copy of the ports instead of counting on the card to outlive it.
        auto task = elevated(self, &proxy_, ports_);
        Q_UNUSED(task);
      });
    } else {
      addButton(retryLabel(), [self, this] {
        auto task = retry(self, &proxy_);
        Q_UNUSED(task);
      });
    }
  }
  if (variant == TakeOverVariant::autoProxy) {
    addButton(howToCloseLabel(), [this] {
      if (ports_.showAutoProxySteps) ports_.showAutoProxySteps();
    });
  }
  addButton(diagnosticsLabel(), [this] {
    if (ports_.openDiagnostics) ports_.openDiagnostics();
  });
  if (home_.state.realTunEnableProvider.value()) {
    addText(variant == TakeOverVariant::needsPrivilege
                ? localizedMessage(QStringLiteral("Virtual adapter is on; if pages still won't open, click 'Authorize' above first"), QStringLiteral("homeTakeOverTunOnAuthorize"))
                : localizedMessage(QStringLiteral("Virtual adapter is on; if pages still won't open, click 'View diagnostics' for the next step"), QStringLiteral("homeTakeOverTunOnDiagnostics")));
  } else {
    addButton(temporaryTunLabel(), [self, this] {
      auto task = temporaryTun(self, ports_);
      Q_UNUSED(task);
    });
  }
  row->addStretch(1);
}

// Static, so that no implicit this is carried across the wait. A click during a running write, or
// after one that got no answer, returns at once.
QCoro::Task<> TakeOverWarningCard::retry(QPointer<TakeOverWarningCard> self, SystemProxyRetry* proxy) {
  if (!self || self->busy_ || self->retryUnanswered_) co_return;
  if (self->home_.derived.suspendProvider.value()) {
    appLog(QStringLiteral("[proxy] retry-card skipped — trusted-Wi-Fi pause active at click"));
    co_return;
  }
  self->busy_ = true;
  self->rebuild();
  // One snapshot serves the gate, the log and the write, so the port that was checked is the port
  // that gets written, even if the sources change during the wait.
  const ProxyState state = self->sources_.proxyState;
  const bool tun = self->home_.state.realTunEnableProvider.value();
  const bool managed = self->sources_.managed;
  const PortOwnership verdict = proxy->portOwnershipVerdict(state.port);
  if (!canReapplySystemProxy(state, tun, managed, verdict)) {
    // The arg() call with five strings fills %1 to %5 in one step and the next one puts the port
    // in %6. A new flag has to join the first call and move the port's number up.
    appLog(QStringLiteral("[proxy] retry-card skipped — gate closed at click (notOurs=%1 managed=%2 tun=%3 isStart=%4 "
                          "systemProxy=%5 port=%6); leaving failure shown.")
               .arg(flag(verdict == PortOwnership::notOurs), flag(managed), flag(tun), flag(state.isStart),
                    flag(state.systemProxy))
               .arg(state.port));
    self->sources_.applyFailed = true;
    self->busy_ = false;
    self->sources_.notify();
    co_return;
  }
  auto apply = proxy->applySystemProxy(QStringLiteral("retry-card"), state.port, mergeBypassList(state.bypass));
  const SystemProxyApplyResult result = co_await std::move(apply);
  if (!self) co_return;
  if (!proxy->mayShowResult(QStringLiteral("retry-card"))) co_return;
  // Without a dispatch applyFailed keeps its value and the toast gives the reason. Otherwise a
  // missing answer counts as a failure whatever ok says.
  if (result.notDispatched) {
    showToast(localizedMessage(QStringLiteral("Could not confirm who owns the port; the system proxy was not written"), QStringLiteral("homeOwnershipUnconfirmed")), std::nullopt, false, 4s);
  } else {
    self->sources_.applyFailed = result.noResponse ? true : !result.ok;
  }
  // Both flags are settled before notify(), which runs rebuild() inside the call; in the other
  // order the row would be drawn as still busy.
  self->busy_ = false;
  if (result.noResponse) self->retryUnanswered_ = true;
  self->sources_.notify();
}

QCoro::Task<> TakeOverWarningCard::elevated(QPointer<TakeOverWarningCard> self, SystemProxyRetry* proxy,
                                            TakeOverPorts ports) {
  if (!self || self->busy_) co_return;
  self->busy_ = true;
  self->rebuild();
  const ProxyState state = self->sources_.proxyState;
  const bool tun = self->home_.state.realTunEnableProvider.value();
  const bool managed = self->sources_.managed;
  const bool needsPriv = self->sources_.needsPrivilegeOffer;
  const PortOwnership verdict = proxy->portOwnershipVerdict(state.port);
  // TUN closes this gate only when no privilege offer is left: tun=true with needsPriv=true goes
  // on, tun=true with needsPriv=false stops. shown() makes the same exception.
  if (!state.isStart || !state.systemProxy || managed || verdict == PortOwnership::notOurs || (tun && !needsPriv)) {
    appLog(QStringLiteral("[proxy] elevated-reapply skipped — gate closed at click (notOurs=%1 managed=%2 tun=%3 "
                          "stillNeedsPriv=%4 isStart=%5 systemProxy=%6 port=%7); leaving failure shown.")
               .arg(flag(verdict == PortOwnership::notOurs), flag(managed), flag(tun), flag(needsPriv),
                    flag(state.isStart), flag(state.systemProxy))
               .arg(state.port));
    // No source field has changed on this path, so the card redraws itself without notify().
    self->busy_ = false;
    self->rebuild();
    co_return;
  }
  ElevatedApplyResult result;
  // With no port set the default result stands, applied is false, and the failure stays shown
  // without a toast.
  if (ports.elevatedApply) {
    auto apply = ports.elevatedApply();
    result = co_await std::move(apply);
  }
  if (!self) co_return;
  if (!proxy->mayShowResult(QStringLiteral("elevated-reapply"))) co_return;
  TakeOverSources& s = self->sources_;
  if (result.applied) {
    s.applyFailed = false;
    s.needsPrivilegeOffer = false;
  } else {
    s.applyFailed = true;
    if (result.wroteWithoutEffect) {
      // Steers takeOverVariant() to authorizedIneffective. autoProxyDetected has to be cleared as
      // well because it ranks higher and would hide the new cause.
      s.elevatedUnconfirmed = true;
      s.needsPrivilegeOffer = false;
      s.autoProxyDetected = false;
      showToast(localizedMessage(QStringLiteral("Authorized, but the system proxy still has no effect. Switch to the virtual adapter, or restart the app or computer and try again"), QStringLiteral("homeAuthorizedStillIneffective")), std::nullopt, false,
                6s);
    }
  }
  self->busy_ = false;
  s.notify();
}

// The flag write is awaited before the config changes, so TUN is not switched on ahead of it. A
// missing confirmation port ends the call, while a missing flag port only skips that step.
QCoro::Task<> TakeOverWarningCard::temporaryTun(QPointer<TakeOverWarningCard> self, TakeOverPorts ports) {
  if (!ports.confirmTemporaryTun) co_return;
  auto dialog = ports.confirmTemporaryTun();
  const bool confirmed = co_await std::move(dialog);
  // The failure may have cleared while the dialog was open; the config is then left alone even
  // after a yes.
  if (!confirmed || !self || !self->shown()) co_return;
  if (ports.setTunAutoFallbackFlag) {
    auto write = ports.setTunAutoFallbackFlag();
    co_await std::move(write);
  }
  if (!self) co_return;
  self->home_.state.patchClashConfigProvider.updateOrKeep([](ClashConfig config) -> std::optional<ClashConfig> {
    config.tun.enable = true;
    return config;
  });
}

void TakeOverWarningCard::paintEvent(QPaintEvent*) {
  if (!shown()) return;
  const TakeOverVariant v = takeOverVariant(sources_);
  // The other three variants get the neutral surface colour.
  const bool amber = v == TakeOverVariant::managed || v == TakeOverVariant::generic;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(amber ? Theme::current().status().warning.container : Theme::current().scheme().surfaceContainerHighest);
  p.drawRoundedRect(QRectF(rect()), radius::md, radius::md);
}

}  // namespace quorvex
