#include "screens/diagnostics/core_recovery_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "shell/exit/safe_exit_page.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {

namespace {

const ColorScheme& scheme() { return Theme::current().scheme(); }

QLabel* textOf(const QString& text, TextRole role, bool semibold = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont font = Theme::current().font(role);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QLabel* iconLabel(IconName name, const QColor& color, int size) {
  auto* label = plainLabel();
  label->setPixmap(iconPixmap(name, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

struct FailureTexts {
  const char* title;
  const char* body;
  const char* capTitle;
  const char* capBody;
};

FailureTexts failureTexts(std::optional<StartupFailureReason> reason) {
  switch (reason.value_or(StartupFailureReason::coreDisconnected)) {
    case StartupFailureReason::startupIpcTimeout:
      return {"连接迟迟没有完成", "核心服务响应时间过长。请稍等片刻再试，或关闭并重新打开本软件。", "连接持续无响应",
              "核心服务多次响应超时。重启应用通常能修好，或发给客服一对一协助你处理。"};
    case StartupFailureReason::helperSlotNotSafelyFree:
      return {"核心启动位暂未释放",
              "系统未能安全释放核心启动位，为避免同时运行两个核心，本次没有继续启动。稍等一两分钟后点「再次尝试」；"
              "若仍未恢复，重启电脑通常能修好。",
              "核心启动位仍未释放",
              "系统仍未能安全释放核心启动位，为避免同时运行两个核心，本次没有继续启动。重启电脑通常能修好，"
              "或发给客服一对一协助你处理。"};
    case StartupFailureReason::retryFailed:
      return {"连接异常断开", "核心服务运行中出现问题。我们已经为您重试过。", "连接反复异常",
              "连接多次断开。重启应用通常能修好，或发给客服一对一协助你处理。"};
    case StartupFailureReason::coreDisconnected:
      break;
  }
  return {"连接遇到问题", "核心服务暂时无法启动。请稍等片刻再试。", "连接持续失败",
          "我们已经多次尝试都没成功。重启应用通常能修好，或发给客服一对一协助你处理。"};
}

IconName adviceIcon(StartupFailureActionKind kind) {
  switch (kind) {
    case StartupFailureActionKind::openInstallFolder:
    case StartupFailureActionKind::openDataFolder: return IconName::chevronRight;
    case StartupFailureActionKind::copyDiagnostics: return IconName::copy;
    case StartupFailureActionKind::contactSupport: return IconName::help;
    case StartupFailureActionKind::openSystemSettings: return IconName::settings;
    case StartupFailureActionKind::exit: return IconName::close;
  }
  return IconName::info;
}

QPushButton* actionButton(const QString& label, bool emphasised, const QString& name, std::function<void()> press,
                          std::optional<IconName> mark = std::nullopt) {
  QPushButton* b = emphasised ? filledButton(label, name, std::move(press)) : outlinedButton(label, name, std::move(press));
  if (mark) b->setIcon(icon(*mark, emphasised ? scheme().onPrimary : scheme().primary, 16));
  return b;
}

// The form's frame: a mark, the title, the body, then what the caller adds.
QVBoxLayout* formFrame(QWidget* form, QWidget* mark, const QString& title, const QString& body) {
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::md);
  head->addWidget(mark, 0, Qt::AlignTop);
  auto* titleLabel = textOf(title, TextRole::titleLarge, true);
  titleLabel->setObjectName(QStringLiteral("recoveryTitle"));
  head->addWidget(titleLabel, 1);
  column->addLayout(head);
  auto* bodyLabel = textOf(body, TextRole::bodyMedium);
  bodyLabel->setObjectName(QStringLiteral("recoveryBody"));
  bodyLabel->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(bodyLabel);
  return column;
}

}  // namespace

bool recoveryHardCapReached(int manualFailureStreak, std::optional<qint64> episodeStartedAtMs, qint64 nowMs) {
  return manualFailureStreak > kHardCapManualStreak || (episodeStartedAtMs && nowMs - *episodeStartedAtMs > kHardCapEpisodeMs);
}

CoreRecoveryDialog::CoreRecoveryDialog(DialogRoute& route, RecoveryDialogPorts ports, QWidget* parent)
    : QWidget(parent), route_(&route), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("coreRecoveryDialog"));
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  shown_ = ports_.snapshot();
  QPointer<CoreRecoveryDialog> self(this);
  snapshotWatch_ = ports_.watchSnapshot([self] {
    if (self) self->snapshotChanged();
  });
  outcomeWatch_ = ports_.listenOutcomes([self](RecoveryOutcome outcome) {
    if (self && (outcome == RecoveryOutcome::success || outcome == RecoveryOutcome::userCanceled)) self->closeOnce();
  });
  rebuild();
  startDiagnosis();
  checkHardCap();
}

CoreRecoveryDialog::~CoreRecoveryDialog() = default;

bool CoreRecoveryDialog::hardCap() const {
  return recoveryHardCapReached(ports_.manualFailureStreak(), ports_.episodeStartedAt(), appClock().nowMs());
}

QString CoreRecoveryDialog::form() const {
  if (ports_.advice()) return QStringLiteral("advice");
  if (shown_.state == CoreRecoveryUiState::recovering) return QStringLiteral("recovering");
  return hardCap() ? QStringLiteral("hardCap") : QStringLiteral("failed");
}

void CoreRecoveryDialog::closeOnce() {
  if (closed_ || !route_) return;
  const QList<DialogRoute*> open = DialogRoute::openRoutes(route_->parentWidget());
  if (!open.isEmpty() && open.last() != route_) return;
  closed_ = true;
  route_->close(std::nullopt);
}

void CoreRecoveryDialog::snapshotChanged() {
  const CoreRecoveryUiSnapshot next = ports_.snapshot();
  if (next == shown_) return;
  const CoreRecoveryUiState was = shown_.state;
  if ((was == CoreRecoveryUiState::failed || was == CoreRecoveryUiState::recovering) &&
      next.state == CoreRecoveryUiState::idle) {
    closeOnce();
    return;
  }
  if (was == CoreRecoveryUiState::failed && next.state == CoreRecoveryUiState::recovering) fixBusy_ = false;
  shown_ = next;
  rebuild();
  if (next.state == CoreRecoveryUiState::failed && !diagnosis_) startDiagnosis();
  checkHardCap();
}

void CoreRecoveryDialog::startDiagnosis() {
  if (diagnosing_ || ports_.manualFailureStreak() <= 1 || shown_.state == CoreRecoveryUiState::recovering ||
      ports_.advice() || !shown_.reason || !ports_.diagnose)
    return;
  diagnosing_ = true;
  SharedTask<>::start(diagnoseTask(QPointer<CoreRecoveryDialog>(this)));
}

QCoro::Task<> CoreRecoveryDialog::diagnoseTask(QPointer<CoreRecoveryDialog> self) {
  std::optional<RecoveryProblem> found;
  try {
    auto asking = self->ports_.diagnose();
    found = co_await std::move(asking);
  } catch (...) {
    found.reset();
  }
  if (!self) co_return;
  self->diagnosing_ = false;
  self->diagnosis_ = found;
  self->rebuild();
}

void CoreRecoveryDialog::checkHardCap() {
  hardCapTimer_.reset();
  const std::optional<qint64> started = ports_.episodeStartedAt();
  const qint64 now = appClock().nowMs();
  const bool reached = hardCap();
  if (!reached && started && now - *started < kHardCapEpisodeMs) {
    hardCapTimer_ = appClock().createTimer();
    QPointer<CoreRecoveryDialog> self(this);
    hardCapTimer_->setCallback([self] {
      if (!self) return;
      self->rebuild();
      self->checkHardCap();
    });
    hardCapTimer_->start(std::chrono::milliseconds(kHardCapEpisodeMs + 1000 - (now - *started)));
  }
  if (reached && shown_.state == CoreRecoveryUiState::failed && !ports_.advice() && !ports_.hardCapSurfaced()) {
    ports_.markHardCapSurfaced();
    const QString minutes = started ? QString::number((now - *started) / 60000) : QStringLiteral("?");
    appLog(QStringLiteral("[recovery] hard-cap surfaced (streak=%1, episodeMin≈%2) — restart-forward terminal shown")
               .arg(ports_.manualFailureStreak())
               .arg(minutes),
           LogLevel::warning);
  }
}

void CoreRecoveryDialog::rebuild() {
  if (card_) {
    box_->removeWidget(card_);
    card_->hide();
    card_->deleteLater();
  }
  QWidget* content = nullptr;
  if (const std::optional<StartupFailureAnalysis> advice = ports_.advice()) content = adviceForm(*advice);
  else if (shown_.state == CoreRecoveryUiState::recovering) content = recoveringForm();
  else content = failureForm();
  content->setMinimumWidth(320);
  content->setMaximumWidth(520);
  card_ = content;
  box_->addWidget(content);
}

void CoreRecoveryDialog::thenRetry(bool bypassCooldown) {
  auto retry = ports_.manualRetry;
  closeOnce();
  if (retry) SharedTask<>::start(retry(bypassCooldown));
}

QWidget* CoreRecoveryDialog::adviceForm(const StartupFailureAnalysis& advice) {
  QPointer<CoreRecoveryDialog> self(this);
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("recoveryAdvice"));
  QVBoxLayout* column = formFrame(form, iconLabel(IconName::warning, scheme().error, 28), advice.title,
                                  QStringLiteral("核心可执行文件不在它应该在的位置——可能被安全软件误判隔离或删除。"));
  column->addWidget(textOf(QStringLiteral("建议操作"), TextRole::titleSmall, true));
  const char* steps[] = {"检查安全软件的隔离区，把核心程序恢复并加入白名单", "确认安装目录里的核心程序文件确实存在",
                         "若文件确实丢失，请重新安装应用"};
  int n = 0;
  for (const char* step : steps) column->addWidget(failureListItem(QString::fromUtf8(step), n++, true));
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  for (int i = 0; i < advice.actions.size(); ++i) {
    const StartupFailureAction action = advice.actions[i];
    QPushButton* b = actionButton(action.label, i == advice.actions.size() - 1, QStringLiteral("recoveryAdviceAction"),
                                  [self, kind = action.kind] {
                                    if (self) self->runAdvice(kind);
                                  },
                                  adviceIcon(action.kind));
    if (action.kind == StartupFailureActionKind::openDataFolder) b->setEnabled(false);
    actions->addWidget(b);
  }
  actions->addWidget(actionButton(QStringLiteral("关闭并重新打开本软件"), false, QStringLiteral("recoveryRelaunch"), [self] {
    if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
  }));
  actions->addWidget(actionButton(QStringLiteral("关闭"), false, QStringLiteral("recoveryClose"), [self] {
    if (self) self->closeOnce();
  }));
  column->addWidget(actionRow);
  return form;
}

void CoreRecoveryDialog::runAdvice(StartupFailureActionKind kind) {
  try {
    switch (kind) {
      case StartupFailureActionKind::copyDiagnostics:
        if (ports_.copyText && ports_.copyText(ports_.diagnosticText())) ports_.notice(QStringLiteral("诊断信息已复制到剪贴板"), 2000);
        break;
      case StartupFailureActionKind::contactSupport:
        if (ports_.contactSupport) ports_.contactSupport();
        break;
      case StartupFailureActionKind::exit:
        if (ports_.exitApp) ports_.exitApp();
        break;
      case StartupFailureActionKind::openInstallFolder: {
        const QString dir = ports_.installDir ? ports_.installDir() : QString();
        if (!dir.isEmpty() && ports_.openFolder) ports_.openFolder(dir);
        break;
      }
      case StartupFailureActionKind::openSystemSettings:
      case StartupFailureActionKind::openDataFolder:
        break;
    }
  } catch (...) {
    appLog(QStringLiteral("[recovery-dialog] advice action failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QWidget* CoreRecoveryDialog::recoveringForm() {
  QPointer<CoreRecoveryDialog> self(this);
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("recoveryRecovering"));
  QVBoxLayout* column = formFrame(form, new SpinnerView(28), QStringLiteral("正在重新尝试连接…"),
                                  QStringLiteral("核心服务暂未就绪，软件正在自动重连。如果你不想等待，可以立即手动重试，或取消恢复。"));
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  actions->addWidget(actionButton(QStringLiteral("取消恢复"), false, QStringLiteral("recoveryCancel"), [self] {
    if (!self) return;
    auto cancel = self->ports_.cancelRecovery;
    self->closeOnce();
    if (cancel) SharedTask<>::start(cancel());
  }));
  actions->addWidget(actionButton(QStringLiteral("立即手动重试"), true, QStringLiteral("recoveryRetryNow"), [self] {
    if (self) self->thenRetry(false);
  }));
  column->addWidget(actionRow);
  return form;
}

QWidget* CoreRecoveryDialog::hint() {
  QString text;
  bool fix = false;
  if (diagnosis_ == RecoveryProblem::systemProxyResidual) {
    text = QStringLiteral("系统代理设置里还留着一条旧的代理记录，可能影响连接建立。我们可以帮你清理一下。");
    fix = true;
  } else if (diagnosis_ == RecoveryProblem::systemProxyCoexisting) {
    text = QStringLiteral("系统代理当前不是由我们写入的，可能影响连接。如果你正在运行其它代理软件，请先完全退出它再重试连接。");
  } else if (!diagnosis_ || *diagnosis_ == RecoveryProblem::port7890Occupied) {
    const std::optional<QString> software = ports_.securitySoftware ? ports_.securitySoftware() : std::nullopt;
    if (diagnosis_ || !software) return nullptr;
    text = QStringLiteral("检测到 ") + *software +
           QStringLiteral(",可能影响核心服务的连接;若你已把本应用设为信任,可忽略此提示。");
  }
  QPointer<CoreRecoveryDialog> self(this);
  auto* card = new SharedCard(nullptr);
  card->setObjectName(QStringLiteral("recoveryHint"));
  card->setBackground(scheme().secondaryContainer);
  card->column()->setContentsMargins(space::md, space::sm, space::md, space::sm);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  row->addWidget(iconLabel(IconName::info, scheme().onSecondaryContainer, 18), 0, Qt::AlignTop);
  auto* label = textOf(text, TextRole::bodySmall);
  label->setObjectName(QStringLiteral("recoveryHintText"));
  row->addWidget(label, 1);
  card->column()->addLayout(row);
  if (fix) {
    auto* line = new QHBoxLayout;
    if (fixBusy_) {
      line->addWidget(new SpinnerView(16));
    } else {
      line->addWidget(tonalButton(QStringLiteral("撤销代理占用"), QStringLiteral("recoveryFix"), [self] {
        if (!self || self->fixBusy_ || !self->ports_.fixProxy) return;
        self->fixBusy_ = true;
        self->rebuild();
        SharedTask<>::start(fixTask(self));
      }));
    }
    line->addStretch(1);
    card->column()->addLayout(line);
  }
  return card;
}

QCoro::Task<> CoreRecoveryDialog::fixTask(QPointer<CoreRecoveryDialog> self) {
  RecoveryFixOutcome outcome = RecoveryFixOutcome::failed;
  try {
    auto fixing = self->ports_.fixProxy();
    outcome = co_await std::move(fixing);
  } catch (...) {
    outcome = RecoveryFixOutcome::failed;
  }
  if (!self) co_return;
  self->fixBusy_ = false;
  if (outcome == RecoveryFixOutcome::applied) {
    self->thenRetry(true);
    co_return;
  }
  self->diagnosis_.reset();
  self->rebuild();
}

QWidget* CoreRecoveryDialog::failureForm() {
  QPointer<CoreRecoveryDialog> self(this);
  const bool cap = hardCap();
  const FailureTexts texts = failureTexts(shown_.reason);
  auto* form = new QWidget;
  form->setObjectName(cap ? QStringLiteral("recoveryHardCap") : QStringLiteral("recoveryFailed"));
  const StatusColors tones = statusColorsFor(scheme());
  QVBoxLayout* column = formFrame(form, iconLabel(IconName::warning, tones.warning.color, 28),
                                  QString::fromUtf8(cap ? texts.capTitle : texts.title),
                                  QString::fromUtf8(cap ? texts.capBody : texts.body));
  if (QWidget* h = hint()) column->addWidget(h);
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  auto contact = [self] {
    if (!self) return;
    if (self->ports_.contactSupport) self->ports_.contactSupport();
    self->closeOnce();
  };
  actions->addWidget(actionButton(QStringLiteral("关闭"), false, QStringLiteral("recoveryClose"), [self] {
    if (self) self->closeOnce();
  }));
  if (!cap) {
    actions->addWidget(actionButton(QStringLiteral("关闭并重新打开本软件"), false, QStringLiteral("recoveryRelaunch"), [self] {
      if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
    }));
    actions->addWidget(actionButton(QStringLiteral("联系客服"), false, QStringLiteral("recoveryContact"), contact, IconName::help));
    actions->addWidget(actionButton(QStringLiteral("再次尝试"), true, QStringLiteral("recoveryRetry"), [self] {
      if (self) self->thenRetry(false);
    }));
  } else {
    actions->addWidget(actionButton(QStringLiteral("继续重试"), false, QStringLiteral("recoveryRetry"), [self] {
      if (self) self->thenRetry(false);
    }));
    actions->addWidget(actionButton(QStringLiteral("联系客服"), false, QStringLiteral("recoveryContact"), contact, IconName::help));
    // Asked for, never unasked: what the user copied stays on the clipboard.
    actions->addWidget(actionButton(QStringLiteral("复制诊断信息"), false, QStringLiteral("recoveryCopy"), [self] {
      if (!self || !self->ports_.copyText) return;
      if (self->ports_.copyText(self->ports_.diagnosticText()))
        self->ports_.notice(QStringLiteral("诊断信息已复制到剪贴板"), 2000);
      else
        appLog(QStringLiteral("[recovery-dialog] hard-cap clipboard copy failed"), LogLevel::warning);
    }, IconName::copy));
    actions->addWidget(actionButton(QStringLiteral("立即重启应用"), true, QStringLiteral("recoveryRestart"), [self] {
      if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
    }, IconName::refresh));
  }
  column->addWidget(actionRow);
  return form;
}

QCoro::Task<> showCoreRecoveryDialog(QPointer<QWidget> context, RecoveryDialogPorts ports) {
  std::function<QWidget*(DialogRoute&)> builder = [ports](DialogRoute& route) -> QWidget* {
    auto* dialog = new CoreRecoveryDialog(route, ports);
    // The forms carry their own titles.
    auto* card = new DialogCard(QString(), dialog);
    card->titleLabel()->hide();
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

}  // namespace quorvex
