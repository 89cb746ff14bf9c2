#include "screens/home/conflict/take_over_warning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "screens/home/home_sources.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

using namespace std::chrono_literals;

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
      return QStringLiteral("系统里开启了“自动代理”，会优先于本应用生效，导致代理没能接管。点下方“怎么关闭？”按几步关掉，或改用虚拟网卡模式。");
    case TakeOverVariant::managed:
      return QStringLiteral("这台电脑的网络由公司或组织的策略管理，普通模式可能无法生效。建议切换到虚拟网卡模式。");
    case TakeOverVariant::authorizedIneffective:
      return QStringLiteral("已经授权过了，但系统还是没让它生效，可能被其它网络程序占用。建议切换到虚拟网卡模式，或重启应用 / 电脑后再试。");
    case TakeOverVariant::needsPrivilege:
      return QStringLiteral("这台电脑修改系统网络设置需要管理员授权 —— 标准（非管理员）账户、或受公司/组织管理的电脑都会这样。"
                            "点“去授权”输入密码即可 —— 关闭时同样会问一次。");
    case TakeOverVariant::generic:
      return QStringLiteral("网络没能正常接管，可能被 VPN、安全软件或系统设置挡住了。点下方“查看诊断”看看怎么办。");
  }
  return {};
}

namespace {

const QString kRetry = QStringLiteral("重新尝试");
const QString kAuthorize = QStringLiteral("去授权");
const QString kHowToClose = QStringLiteral("怎么关闭？");
const QString kDiagnostics = QStringLiteral("查看诊断");
const QString kTemporaryTun = QStringLiteral("开启虚拟网卡");
const QString kUnanswered = QStringLiteral("重试无响应，请用虚拟网卡");

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

TakeOverWarningCard::TakeOverWarningCard(HomeContext& home, TakeOverSources& sources, TakeOverPorts ports,
                                         QWidget* parent)
    : QWidget(parent), home_(home), sources_(sources), ports_(std::move(ports)) {
  lastState_ = sources_.proxyState;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(message_);
  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  column->addWidget(row_);
  connect(&sources_, &TakeOverSources::changed, this, [this] {
    const ProxyState& next = sources_.proxyState;
    if (retryUnanswered_ && (next.port != lastState_.port || next.isStart != lastState_.isStart)) {
      retryUnanswered_ = false;
    }
    lastState_ = next;
    rebuild();
  });
  auto redraw = [this](const auto&, const auto&) { rebuild(); };
  watches_ << home_.state.realTunEnableProvider.listen(redraw) << home_.derived.suspendProvider.listen(redraw);
  rebuild();
}

bool TakeOverWarningCard::shown() const {
  if (!sources_.applyFailed || !sources_.proxyState.systemProxy || home_.derived.suspendProvider.value()) return false;
  if (home_.state.realTunEnableProvider.value()) return takeOverVariant(sources_) == TakeOverVariant::needsPrivilege;
  return true;
}

QSize TakeOverWarningCard::sizeHint() const { return shown() ? QWidget::sizeHint() : QSize(0, 0); }
QSize TakeOverWarningCard::minimumSizeHint() const { return shown() ? QWidget::minimumSizeHint() : QSize(0, 0); }

QString TakeOverWarningCard::messageText() const { return message_->text(); }

QStringList TakeOverWarningCard::actions() const {
  QStringList out;
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() && isVisible()) continue;
    if (auto* b = qobject_cast<QPushButton*>(w)) out << b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
  }
  return out;
}

void TakeOverWarningCard::press(const QString& label) {
  for (auto* b : row_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->text() == label) b->click();
  }
}

void TakeOverWarningCard::rebuild() {
  setVisible(shown());
  for (QWidget* w : row_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  auto* row = static_cast<QHBoxLayout*>(row_->layout());
  while (QLayoutItem* item = row->takeAt(0)) delete item;
  updateGeometry();
  if (!shown()) return;
  const TakeOverVariant variant = takeOverVariant(sources_);
  message_->setText(takeOverMessage(variant));
  QPointer<TakeOverWarningCard> self(this);
  auto addButton = [&](const QString& label, std::function<void()> action) {
    auto* b = new QPushButton(label, row_);
    connect(b, &QPushButton::clicked, this, std::move(action));
    row->addWidget(b);
  };
  auto addText = [&](const QString& text) {
    auto* l = new QLabel(text, row_);
    l->setWordWrap(true);
    row->addWidget(l);
  };
  if (variant == TakeOverVariant::generic || variant == TakeOverVariant::needsPrivilege) {
    if (busy_) {
      addText(QStringLiteral("…"));
    } else if (retryUnanswered_) {
      addText(kUnanswered);
    } else if (variant == TakeOverVariant::needsPrivilege) {
      addButton(kAuthorize, [self, this] {
        auto task = elevated(self, ports_);
        Q_UNUSED(task);
      });
    } else {
      addButton(kRetry, [self, this] {
        auto task = retry(self, ports_);
        Q_UNUSED(task);
      });
    }
  }
  if (variant == TakeOverVariant::autoProxy) {
    addButton(kHowToClose, [this] {
      if (ports_.showAutoProxySteps) ports_.showAutoProxySteps();
    });
  }
  addButton(kDiagnostics, [this] {
    if (ports_.openDiagnostics) ports_.openDiagnostics();
  });
  if (home_.state.realTunEnableProvider.value()) {
    addText(variant == TakeOverVariant::needsPrivilege
                ? QStringLiteral("虚拟网卡已开；若网页仍打不开，请先点上方“去授权”")
                : QStringLiteral("虚拟网卡已开；若网页仍打不开，请点“查看诊断”看下一步"));
  } else {
    addButton(kTemporaryTun, [self, this] {
      auto task = temporaryTun(self, ports_);
      Q_UNUSED(task);
    });
  }
  row->addStretch(1);
}

QCoro::Task<> TakeOverWarningCard::retry(QPointer<TakeOverWarningCard> self, TakeOverPorts ports) {
  if (!self || self->busy_ || self->retryUnanswered_) co_return;
  if (self->home_.derived.suspendProvider.value()) {
    appLog(QStringLiteral("[proxy] retry-card skipped — trusted-Wi-Fi pause active at click"));
    co_return;
  }
  self->busy_ = true;
  self->rebuild();
  const ProxyState state = self->sources_.proxyState;
  const bool tun = self->home_.state.realTunEnableProvider.value();
  const bool managed = self->sources_.managed;
  const PortOwnership verdict = ports.portOwnershipVerdict ? ports.portOwnershipVerdict() : PortOwnership::unknown;
  if (!canReapplySystemProxy(state, tun, managed, verdict)) {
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
  SystemProxyApplyResult result;
  if (ports.applySystemProxy) {
    auto apply = ports.applySystemProxy(QStringLiteral("retry-card"), state.port, mergeBypassList(state.bypass));
    result = co_await std::move(apply);
  }
  if (!self) co_return;
  if (ports.mayShowResult && !ports.mayShowResult(QStringLiteral("retry-card"))) co_return;
  if (result.notDispatched) {
    showToast(QStringLiteral("未能确认端口归属，未写入系统代理"), std::nullopt, false, 4s);
  } else {
    self->sources_.applyFailed = result.noResponse ? true : !result.ok;
  }
  self->busy_ = false;
  if (result.noResponse) self->retryUnanswered_ = true;
  self->sources_.notify();
}

QCoro::Task<> TakeOverWarningCard::elevated(QPointer<TakeOverWarningCard> self, TakeOverPorts ports) {
  if (!self || self->busy_) co_return;
  self->busy_ = true;
  self->rebuild();
  const ProxyState state = self->sources_.proxyState;
  const bool tun = self->home_.state.realTunEnableProvider.value();
  const bool managed = self->sources_.managed;
  const bool needsPriv = self->sources_.needsPrivilegeOffer;
  const PortOwnership verdict = ports.portOwnershipVerdict ? ports.portOwnershipVerdict() : PortOwnership::unknown;
  if (!state.isStart || !state.systemProxy || managed || verdict == PortOwnership::notOurs || (tun && !needsPriv)) {
    appLog(QStringLiteral("[proxy] elevated-reapply skipped — gate closed at click (notOurs=%1 managed=%2 tun=%3 "
                          "stillNeedsPriv=%4 isStart=%5 systemProxy=%6 port=%7); leaving failure shown.")
               .arg(flag(verdict == PortOwnership::notOurs), flag(managed), flag(tun), flag(needsPriv),
                    flag(state.isStart), flag(state.systemProxy))
               .arg(state.port));
    self->busy_ = false;
    self->rebuild();
    co_return;
  }
  ElevatedApplyResult result;
  if (ports.elevatedApply) {
    auto apply = ports.elevatedApply();
    result = co_await std::move(apply);
  }
  if (!self) co_return;
  if (ports.mayShowResult && !ports.mayShowResult(QStringLiteral("elevated-reapply"))) co_return;
  TakeOverSources& s = self->sources_;
  if (result.applied) {
    s.applyFailed = false;
    s.needsPrivilegeOffer = false;
  } else {
    s.applyFailed = true;
    if (result.wroteWithoutEffect) {
      s.elevatedUnconfirmed = true;
      s.needsPrivilegeOffer = false;
      s.autoProxyDetected = false;
      showToast(QStringLiteral("已授权,但系统代理仍未生效,建议改用虚拟网卡,或重启应用 / 电脑后再试"), std::nullopt, false,
                6s);
    }
  }
  self->busy_ = false;
  s.notify();
}

QCoro::Task<> TakeOverWarningCard::temporaryTun(QPointer<TakeOverWarningCard> self, TakeOverPorts ports) {
  if (!ports.confirmTemporaryTun) co_return;
  auto dialog = ports.confirmTemporaryTun();
  const bool confirmed = co_await std::move(dialog);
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
  const bool amber = v == TakeOverVariant::managed || v == TakeOverVariant::generic;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(amber ? QColor::fromRgba(0x26FFA000) : Theme::current().scheme().surfaceContainerHighest);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

}  // namespace quorvex
