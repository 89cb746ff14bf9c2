#include "screens/diagnostics/network_diagnosis_page.h"

#include "diagnostics/upload/log_upload_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

namespace quorvex {

namespace {

const ColorScheme& scheme() { return Theme::current().scheme(); }

QLabel* textOf(const QString& text, TextRole role, bool semibold = false, bool muted = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont font = Theme::current().font(role);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QLabel* iconLabel(IconName name, const QColor& color, int size) {
  auto* label = plainLabel();
  label->setPixmap(iconPixmap(name, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignTop);
  return label;
}

SharedCard* card(const QString& name) {
  auto* c = new SharedCard(nullptr);
  c->setObjectName(name);
  c->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  c->column()->setSpacing(space::sm);
  return c;
}

// An icon beside a column of text, the column returned for more rows.
QVBoxLayout* iconRow(QVBoxLayout* into, QWidget* icon) {
  auto* row = new QHBoxLayout;
  row->setSpacing(space::md);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(space::xs);
  row->addLayout(column, 1);
  into->addLayout(row);
  return column;
}

QString summaryTitle(const DiagnosticReport& report) {
  switch (report.verdict()) {
    case DiagnosticSummaryTone::problems:
      return QStringLiteral("检测到 ") + QString::number(report.problemCount()) + QStringLiteral(" 个可能影响使用的问题");
    case DiagnosticSummaryTone::skippedOnly: return QStringLiteral("部分检查未完成");
    case DiagnosticSummaryTone::healthy: return QStringLiteral("网络环境良好");
  }
  return {};
}

QString summarySubtitle(const DiagnosticReport& report) {
  switch (report.verdict()) {
    case DiagnosticSummaryTone::problems: return QStringLiteral("以下建议可能帮助您解决连接问题");
    case DiagnosticSummaryTone::skippedOnly: return QStringLiteral("未完成项不代表异常，可展开下方查看");
    case DiagnosticSummaryTone::healthy: return QStringLiteral("未发现明显的网络问题");
  }
  return {};
}

QWidget* summaryCard(const DiagnosticReport& report) {
  const StatusColors tones = statusColorsFor(scheme());
  const DiagnosticSummaryTone verdict = report.verdict();
  const StatusColor tone = verdict == DiagnosticSummaryTone::healthy    ? tones.success
                           : verdict == DiagnosticSummaryTone::problems ? tones.warning
                                                                        : tones.info;
  const IconName mark = verdict == DiagnosticSummaryTone::healthy    ? IconName::check
                        : verdict == DiagnosticSummaryTone::problems ? IconName::warning
                                                                     : IconName::info;
  SharedCard* c = card(QStringLiteral("diagnosisSummary"));
  c->setBackground(tone.container);
  QVBoxLayout* column = iconRow(c->column(), iconLabel(mark, tone.color, 40));
  auto* title = textOf(summaryTitle(report), TextRole::titleMedium, true);
  title->setObjectName(QStringLiteral("diagnosisSummaryTitle"));
  column->addWidget(title);
  column->addWidget(textOf(summarySubtitle(report), TextRole::bodySmall, false, true));
  return c;
}

QWidget* findingCard(const DiagnosticFinding& finding) {
  const bool failed = finding.status == DiagnosticStatus::failed;
  const StatusColors tones = statusColorsFor(scheme());
  SharedCard* c = card(QStringLiteral("diagnosisFinding"));
  c->setProperty("findingId", finding.id);
  QVBoxLayout* column =
      iconRow(c->column(), iconLabel(failed ? IconName::close : IconName::warning,
                                     failed ? scheme().error : tones.warning.color, 22));
  column->addWidget(textOf(finding.title, TextRole::titleSmall, true));
  auto* detail = textOf(finding.detail, TextRole::bodyMedium, false, true);
  column->addWidget(detail);
  if (finding.suggestion && !finding.suggestion->isEmpty()) {
    auto* box = new SharedCard(nullptr);
    box->setObjectName(QStringLiteral("diagnosisSuggestion"));
    box->setBackground(scheme().surfaceContainerHighest);
    box->column()->setContentsMargins(space::md, space::sm, space::md, space::sm);
    QVBoxLayout* tip = iconRow(box->column(), iconLabel(IconName::info, scheme().primary, 18));
    tip->addWidget(textOf(*finding.suggestion, TextRole::bodySmall));
    column->addWidget(box);
  }
  if (finding.actionLabel && finding.action) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* act = tonalButton(*finding.actionLabel, QStringLiteral("diagnosisFindingAction"), finding.action);
    act->setLayoutDirection(Qt::RightToLeft);
    act->setIcon(icon(IconName::chevronRight, scheme().onSecondaryContainer, 16));
    row->addWidget(act);
    column->addLayout(row);
  }
  return c;
}

// A collapsible list of passed or skipped rows.
QWidget* foldCard(const QString& name, const QString& title, const std::optional<QString>& subtitle, IconName mark,
                  const QColor& tone, const QList<DiagnosticFinding>& rows, bool open, bool elide,
                  std::function<void()> toggle) {
  SharedCard* c = card(name);
  auto* header = new QHBoxLayout;
  header->setSpacing(space::md);
  header->addWidget(iconLabel(mark, tone, 22), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xxs);
  texts->addWidget(textOf(title, TextRole::titleSmall, true));
  if (subtitle) texts->addWidget(textOf(*subtitle, TextRole::bodySmall, false, true));
  header->addLayout(texts, 1);
  header->addWidget(iconButton(open ? IconName::expandLess : IconName::expandMore, title, toggle), 0, Qt::AlignTop);
  c->column()->addLayout(header);
  if (open) {
    for (const DiagnosticFinding& row : rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(space::sm);
      line->addWidget(iconLabel(mark, tone, 14), 0, Qt::AlignTop);
      const QString text = row.title + QStringLiteral(" · ") + row.detail;
      auto* label = textOf(text, TextRole::bodySmall, false, true);
      if (elide) {
        label->setWordWrap(false);
        label->setToolTip(plainToolTip(text));
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      }
      line->addWidget(label, 1);
      c->column()->addLayout(line);
    }
  }
  return c;
}

QWidget* centredColumn(QList<QWidget*> items) {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  column->setSpacing(space::lg);
  column->addStretch(1);
  for (QWidget* item : items) column->addWidget(item, 0, Qt::AlignHCenter);
  column->addStretch(2);
  return view;
}

}  // namespace

std::optional<ReapplyCardStyle> reapplyCardStyle(const SystemProxyCardFacts& facts, bool proxyProblem, bool shadowed,
                                                 bool reapplyDone) {
  if (!facts.started || !facts.systemProxyOn || facts.tunReal || facts.coexistenceManaged ||
      facts.mixedPortHeldElsewhere || facts.elevatedChangeUnconfirmed || shadowed || facts.needsPrivilege)
    return std::nullopt;
  return proxyProblem && !reapplyDone ? ReapplyCardStyle::alert : ReapplyCardStyle::normal;
}

QString lineDelayText(const LineCheckStatus& status) {
  QStringList parts;
  if (status.currentAverage)
    parts << QStringLiteral("当前线路约 ") + QString::number(*status.currentAverage) + QStringLiteral("ms");
  if (status.suggestedAverage)
    parts << QStringLiteral("建议线路约 ") + QString::number(*status.suggestedAverage) + QStringLiteral("ms");
  return parts.join(QStringLiteral(" · "));
}

NetworkDiagnosisPage::NetworkDiagnosisPage(NetworkDiagnosisPorts ports, QWidget* parent)
    : PageScaffold(QStringLiteral("网络诊断"), new QScrollArea, parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("networkDiagnosisPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* scroll = static_cast<QScrollArea*>(body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  holder_ = scrollingColumn(scroll, QMargins(space::lg, space::lg, space::lg, space::xxxl), 0);
  rebuild();
}

NetworkDiagnosisPage::~NetworkDiagnosisPage() { *alive_ = false; }

QString NetworkDiagnosisPage::bodyKind() const {
  if (running_) return QStringLiteral("running");
  if (!report_) return QStringLiteral("idle");
  return QStringLiteral("results");
}

void NetworkDiagnosisPage::rebuild() {
  if (content_) {
    holder_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  progressLabel_ = nullptr;
  QWidget* next = running_ ? runningView() : !report_ ? idleView() : resultView();
  content_ = next;
  holder_->addWidget(next, 1);
}

QWidget* NetworkDiagnosisPage::idleView() {
  QPointer<NetworkDiagnosisPage> self(this);
  auto* text = textOf(QStringLiteral("点击下方按钮开始检测"), TextRole::bodyLarge, false, true);
  text->setAlignment(Qt::AlignCenter);
  QPushButton* start = filledButton(QStringLiteral("开始检测"), QStringLiteral("diagnosisStart"), [self] {
    if (self) self->startDiagnosis();
  });
  start->setIcon(icon(IconName::networkCheck, scheme().onPrimary, 18));
  QWidget* view = centredColumn({iconLabel(IconName::networkCheck, scheme().primary, 72), text, start});
  view->setObjectName(QStringLiteral("diagnosisIdle"));
  return view;
}

QWidget* NetworkDiagnosisPage::runningView() {
  QPointer<NetworkDiagnosisPage> self(this);
  auto* title = textOf(QStringLiteral("正在检测网络环境…"), TextRole::titleMedium);
  title->setAlignment(Qt::AlignCenter);
  auto* hint = textOf(QStringLiteral("这可能需要几秒钟"), TextRole::bodySmall, false, true);
  hint->setAlignment(Qt::AlignCenter);
  auto* progress = textOf(QString(), TextRole::bodySmall, false, true);
  progress->setObjectName(QStringLiteral("diagnosisProgress"));
  progress->setAlignment(Qt::AlignCenter);
  progressLabel_ = progress;
  QPushButton* stop = textButton(QStringLiteral("停止检测"), QStringLiteral("diagnosisStop"), [self] {
    if (self && self->running_ && self->ports_.cancelDiagnosis) self->ports_.cancelDiagnosis();
  });
  QWidget* view = centredColumn({new SpinnerView(40), title, hint, progress, stop});
  view->setObjectName(QStringLiteral("diagnosisRunning"));
  return view;
}

void NetworkDiagnosisPage::showProgress(const DiagnosisProgressView& progress) {
  if (!progressLabel_ || progress.total <= 0) return;
  progressLabel_->setText(QStringLiteral("第 %1/%2 项：%3").arg(progress.index).arg(progress.total).arg(progress.title));
}

QWidget* NetworkDiagnosisPage::resultView() {
  QPointer<NetworkDiagnosisPage> self(this);
  const DiagnosticReport& report = *report_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("diagnosisResults"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  column->addWidget(summaryCard(report));
  if (ports_.systemDnsCard)
    if (QWidget* dns = ports_.systemDnsCard()) {
      SharedCard* holder = card(QStringLiteral("diagnosisSystemDns"));
      holder->column()->setContentsMargins(0, space::xs, 0, space::xs);
      holder->column()->addWidget(dns);
      column->addWidget(holder);
    }
  if (QWidget* reapply = reapplyCard()) column->addWidget(reapply);
  column->addWidget(lineCard());

  const QList<DiagnosticFinding> problems = report.problemItems();
  QList<DiagnosticFinding> passed, skipped;
  for (const DiagnosticFinding& f : report.items) {
    if (f.status == DiagnosticStatus::passed) passed << f;
    if (f.status == DiagnosticStatus::skipped) skipped << f;
  }
  if (!problems.isEmpty()) {
    auto* heading = textOf(QStringLiteral("发现以下问题"), TextRole::titleSmall, true);
    heading->setObjectName(QStringLiteral("diagnosisProblemHeading"));
    column->addWidget(heading);
    auto* list = new QVBoxLayout;
    list->setSpacing(space::sm);
    for (const DiagnosticFinding& f : problems) list->addWidget(findingCard(f));
    column->addLayout(list);
  }
  const StatusColors tones = statusColorsFor(scheme());
  if (!passed.isEmpty())
    column->addWidget(foldCard(QStringLiteral("diagnosisPassed"),
                               QString::number(passed.size()) + QStringLiteral(" 项检测正常"), std::nullopt,
                               IconName::check, tones.success.color, passed, passedOpen_, true, [self] {
                                 if (!self) return;
                                 self->passedOpen_ = !self->passedOpen_;
                                 self->rebuild();
                               }));
  if (!skipped.isEmpty())
    column->addWidget(foldCard(QStringLiteral("diagnosisSkipped"),
                               QString::number(skipped.size()) + QStringLiteral(" 项检查未完成"),
                               QStringLiteral("这些检查未能得出结论（非异常），展开查看"), IconName::info,
                               scheme().onSurfaceVariant, skipped, skippedOpen_, false, [self] {
                                 if (!self) return;
                                 self->skippedOpen_ = !self->skippedOpen_;
                                 self->rebuild();
                               }));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(space::md);
  QPushButton* again = outlinedButton(QStringLiteral("重新检测"), QStringLiteral("diagnosisRerun"), [self] {
    if (self) self->startDiagnosis();
  });
  again->setIcon(icon(IconName::refresh, scheme().primary, 18));
  again->setEnabled(!running_);
  buttons->addWidget(again, 1);
  QPushButton* send =
      filledButton(sentReportId_ ? QStringLiteral("已发送") : QStringLiteral("发送给客服"),
                   QStringLiteral("diagnosisSend"), [self] {
                     if (self) self->sendToSupport();
                   });
  send->setEnabled(!sending_ && !sentReportId_);
  if (sending_) {
    send->setText(QString());
    auto* spin = new SpinnerView(16, send);
    auto* inside = new QHBoxLayout(send);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(spin, 0, Qt::AlignCenter);
  }
  buttons->addWidget(send, 1);
  column->addLayout(buttons);
  auto* chatRow = new QHBoxLayout;
  chatRow->addStretch(1);
  QPushButton* chat = textButton(QStringLiteral("联系在线客服"), QStringLiteral("diagnosisChat"), [self] {
    if (self && self->ports_.openChat) self->ports_.openChat();
  });
  chat->setIcon(icon(IconName::help, scheme().primary, 18));
  chatRow->addWidget(chat);
  chatRow->addStretch(1);
  column->addLayout(chatRow);
  column->addStretch(1);
  return view;
}

QWidget* NetworkDiagnosisPage::lineCard() {
  QPointer<NetworkDiagnosisPage> self(this);
  SharedCard* c = card(QStringLiteral("diagnosisLineCard"));
  const std::optional<LineCheckStatus>& status = lineStatus_;
  QString title, detail;
  std::optional<QString> note;
  const QString quietNote = QStringLiteral("检测不会测速下载，也不会扫描全部节点。");
  if (lineRunning_) {
    title = QStringLiteral("正在体检线路");
    detail = QStringLiteral("正在检测当前线路和少量候选线路，最多约 30 秒。");
    note = quietNote;
  } else if (status) {
    title = status->title;
    detail = status->detail;
    note = status->note.value_or(quietNote);
  } else {
    title = QStringLiteral("网络线路体检");
    bool environment = false;
    if (report_)
      for (const DiagnosticFinding& f : report_->problemItems()) environment = environment || isEnvironmentRelated(f);
    detail = environment
                 ? QStringLiteral("已检测到可能影响代理生效的本机网络环境问题，建议先查看上方处理建议。")
                 : QStringLiteral("当你感觉当前网络很慢或打不开网页时，可以手动检测当前线路和少量可选线路。");
    note = quietNote;
  }
  QWidget* mark = nullptr;
  if (lineRunning_) {
    mark = new SpinnerView(24);
  } else {
    const StatusColors tones = statusColorsFor(scheme());
    IconName name = IconName::networkCheck;
    QColor tone = scheme().onSurfaceVariant;
    if (status) switch (status->kind) {
        case LineCheckKind::suggestSwitch: name = IconName::bolt, tone = scheme().primary; break;
        case LineCheckKind::localConflict:
        case LineCheckKind::unavailable: name = IconName::warning, tone = tones.warning.color; break;
        case LineCheckKind::networkUnstable: name = IconName::globe, tone = tones.warning.color; break;
        case LineCheckKind::normal: name = IconName::check, tone = tones.success.color; break;
      }
    mark = iconLabel(name, tone, 24);
  }
  QVBoxLayout* column = iconRow(c->column(), mark);
  auto* titleLabel = textOf(title, TextRole::titleSmall, true);
  titleLabel->setObjectName(QStringLiteral("diagnosisLineTitle"));
  column->addWidget(titleLabel);
  auto* detailLabel = textOf(detail, TextRole::bodyMedium);
  detailLabel->setObjectName(QStringLiteral("diagnosisLineDetail"));
  column->addWidget(detailLabel);
  if (note) column->addWidget(textOf(*note, TextRole::bodySmall, false, true));
  if (!lineRunning_ && status) {
    const QString delays = lineDelayText(*status);
    if (!delays.isEmpty()) {
      auto* delayLabel = textOf(delays, TextRole::labelMedium);
      delayLabel->setObjectName(QStringLiteral("diagnosisLineDelay"));
      column->addWidget(delayLabel);
    }
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(space::sm);
  if (lineRunning_) {
    buttons->addWidget(outlinedButton(QStringLiteral("停止检测"), QStringLiteral("diagnosisLineStop"), [self] {
      if (self) self->stopLineCheck();
    }));
  } else {
    buttons->addWidget(tonalButton(QStringLiteral("快速检测一下"), QStringLiteral("diagnosisLineStart"), [self] {
      if (self) self->startLineCheck();
    }));
    if (status && status->kind == LineCheckKind::suggestSwitch && status->group && status->suggestedLine) {
      QPushButton* sw = filledButton(QStringLiteral("切换到建议线路"), QStringLiteral("diagnosisLineSwitch"), [self] {
        if (self) self->switchToSuggestedLine();
      });
      sw->setEnabled(!switching_);
      buttons->addWidget(sw);
    }
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return c;
}

QWidget* NetworkDiagnosisPage::reapplyCard() {
  if (!report_ || !ports_.systemProxyFacts) return nullptr;
  bool proxyProblem = false, shadowed = false;
  for (const DiagnosticFinding& f : report_->items) {
    if (f.id != QLatin1String("system_proxy")) continue;
    if (f.isProblem()) proxyProblem = true;
    if (f.code == QStringLiteral("system_proxy_shadowed_by_auto_config")) shadowed = true;
  }
  const std::optional<ReapplyCardStyle> style =
      reapplyCardStyle(ports_.systemProxyFacts(), proxyProblem, shadowed, reapplyDone_);
  if (!style) return nullptr;
  const bool alert = *style == ReapplyCardStyle::alert;
  QPointer<NetworkDiagnosisPage> self(this);
  SharedCard* c = card(QStringLiteral("diagnosisReapply"));
  c->setProperty("alert", alert);
  if (alert) c->setBackground(scheme().errorContainer);
  const QColor ink = alert ? scheme().onErrorContainer : scheme().primary;
  QVBoxLayout* column = iconRow(c->column(), iconLabel(alert ? IconName::warning : IconName::shield, ink, 24));
  auto* title = textOf(alert ? QStringLiteral("系统代理可能未生效") : QStringLiteral("重新应用系统代理"),
                       TextRole::titleSmall, true);
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("diagnosisReapplyTitle"));
  column->addWidget(title);
  auto* text = textOf(alert ? QStringLiteral("检测到系统代理可能未正确生效。若网页打不开、浏览器提示未联网,"
                                             "点此重新应用系统代理设置。")
                            : QStringLiteral("已连接但网页打不开、浏览器提示未联网时,可点此重新应用系统代理设置。"),
                      TextRole::bodySmall);
  column->addWidget(text);
  if (reapplyUnanswered_) {
    auto* gone = textOf(QStringLiteral("重试无响应,请改用虚拟网卡或重启"), TextRole::bodySmall, true);
    gone->setObjectName(QStringLiteral("diagnosisReapplyUnanswered"));
    column->addWidget(gone);
    return c;
  }
  auto* row = new QHBoxLayout;
  QPushButton* button = alert ? filledButton(QStringLiteral("重新应用"), QStringLiteral("diagnosisReapplyButton"), {})
                              : tonalButton(QStringLiteral("重新应用系统代理"),
                                            QStringLiteral("diagnosisReapplyButton"), {});
  connect(button, &QPushButton::clicked, this, [self] {
    if (self) self->reapplySystemProxy();
  });
  if (alert) tintButton(button, StatusColor{scheme().error, scheme().onError, scheme().errorContainer,
                                             scheme().onErrorContainer});
  button->setEnabled(!reapplying_);
  if (reapplying_) {
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(space::sm, 0, 0, 0);
    inside->addWidget(new SpinnerView(14), 0, Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    button->setIcon(icon(IconName::refresh, alert ? scheme().onError : scheme().onSecondaryContainer, 16));
  }
  row->addWidget(button);
  row->addStretch(1);
  column->addLayout(row);
  return c;
}

void NetworkDiagnosisPage::startDiagnosis() {
  if (running_ || !ports_.runDiagnosis) return;
  running_ = true;
  report_.reset();
  sentReportId_.reset();
  lineStatus_.reset();
  // A line check of the old report no longer belongs to anything shown.
  ++lineGeneration_;
  lineRunning_ = false;
  rebuild();
  SharedTask<>::start(runDiagnosisTask(QPointer<NetworkDiagnosisPage>(this)));
}

QCoro::Task<> NetworkDiagnosisPage::runDiagnosisTask(QPointer<NetworkDiagnosisPage> self) {
  if (self->ports_.listenProgress) {
    self->progressHandle_ = self->ports_.listenProgress([self](DiagnosisProgressView progress) {
      if (self) self->showProgress(progress);
    });
  }
  std::optional<DiagnosticReport> report;
  try {
    auto running = self->ports_.runDiagnosis();
    report = co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[diagnostic] page run failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->progressHandle_.reset();
  self->report_ = std::move(report);
  self->running_ = false;
  self->rebuild();
}

void NetworkDiagnosisPage::startLineCheck() {
  if (!report_ || lineRunning_ || !ports_.lineCheck) return;
  const int generation = ++lineGeneration_;
  lineRunning_ = true;
  lineStatus_.reset();
  rebuild();
  SharedTask<>::start(lineCheckTask(QPointer<NetworkDiagnosisPage>(this), generation));
}

QCoro::Task<> NetworkDiagnosisPage::lineCheckTask(QPointer<NetworkDiagnosisPage> self, int generation) {
  std::function<bool()> stale = [self, generation] { return !self || self->lineGeneration_ != generation; };
  std::optional<LineCheckStatus> result;
  try {
    auto checking = self->ports_.lineCheck(self->report_->items, stale);
    result = co_await std::move(checking);
  } catch (...) {
    appLog(QStringLiteral("[line-health-check] page check failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    LineCheckStatus failed;
    failed.kind = LineCheckKind::unavailable;
    failed.title = QStringLiteral("线路体检暂不可用");
    failed.detail = QStringLiteral("检测时出现异常，请稍后再试。");
    result = failed;
  }
  if (stale()) co_return;
  self->lineStatus_ = std::move(result);
  self->lineRunning_ = false;
  self->rebuild();
}

void NetworkDiagnosisPage::stopLineCheck() {
  ++lineGeneration_;
  if (!lineRunning_) return;
  lineRunning_ = false;
  rebuild();
}

void NetworkDiagnosisPage::switchToSuggestedLine() {
  if (switching_ || !lineStatus_ || lineStatus_->kind != LineCheckKind::suggestSwitch || !lineStatus_->group ||
      !lineStatus_->suggestedLine || !ports_.switchLine)
    return;
  switching_ = true;
  rebuild();
  SharedTask<>::start(switchTask(QPointer<NetworkDiagnosisPage>(this), *lineStatus_));
}

QCoro::Task<> NetworkDiagnosisPage::switchTask(QPointer<NetworkDiagnosisPage> self, LineCheckStatus status) {
  bool switched = false;
  try {
    auto asking = showLineSwitchDialog(self.data(), *status.suggestedLine);
    const bool consent = co_await std::move(asking);
    if (consent && self) {
      auto switching = self->ports_.switchLine(status);
      switched = co_await std::move(switching);
    }
  } catch (...) {
    appLog(QStringLiteral("[line-health-check] switch failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->switching_ = false;
  if (switched) {
    LineCheckStatus done;
    done.kind = LineCheckKind::normal;
    done.title = QStringLiteral("已切换到建议线路");
    done.detail = QStringLiteral("已切换到：") + *status.suggestedLine;
    done.note = QStringLiteral("可在线路页或分流设置的对应分组改回原线路。");
    done.group = status.group;
    done.currentLine = status.suggestedLine;
    done.currentLineNodeId = status.suggestedLineNodeId;
    done.currentAverage = status.suggestedAverage;
    self->lineStatus_ = done;
  }
  self->rebuild();
}

void NetworkDiagnosisPage::sendToSupport() {
  if (sending_ || sentReportId_ || !report_ || !ports_.sendToSupport) return;
  sending_ = true;
  rebuild();
  SharedTask<>::start(sendTask(QPointer<NetworkDiagnosisPage>(this)));
}

QCoro::Task<> NetworkDiagnosisPage::sendTask(QPointer<NetworkDiagnosisPage> self) {
  std::optional<QString> number;
  try {
    auto sending = self->ports_.sendToSupport(*self->report_, QPointer<QWidget>(self.data()));
    number = co_await std::move(sending);
  } catch (...) {
    appLog(QStringLiteral("[log-upload] page send failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->sending_ = false;
  if (number && self->report_) self->sentReportId_ = number;
  self->rebuild();
}

void NetworkDiagnosisPage::reapplySystemProxy() {
  if (reapplying_ || reapplyUnanswered_ || !ports_.reapplySystemProxy) return;
  reapplying_ = true;
  rebuild();
  SharedTask<>::start(reapplyTask(QPointer<NetworkDiagnosisPage>(this)));
}

QCoro::Task<> NetworkDiagnosisPage::reapplyTask(QPointer<NetworkDiagnosisPage> self) {
  bool answered = false;
  try {
    auto applying = self->ports_.reapplySystemProxy();
    answered = co_await std::move(applying);
  } catch (...) {
    appLog(QStringLiteral("[diagnostic] system proxy re-apply failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->reapplying_ = false;
  if (answered) self->reapplyDone_ = true;
  else self->reapplyUnanswered_ = true;
  self->rebuild();
}

// The dialogs of the page.

QCoro::Task<bool> showSendConfirmDialog(QPointer<QWidget> context, bool signedIn) {
  std::function<QWidget*(DialogRoute&)> builder = [signedIn](DialogRoute& route) -> QWidget* {
    auto* content = textOf(signedIn ? QStringLiteral("为帮助客服快速定位问题，将上传应用日志、设备状态与诊断信息。\n\n"
                                                     "不包含账号密码，仅客服可见，请放心上传。")
                                    : QStringLiteral("将向客服发送本次检测结果，以便协助排查问题。\n\n"
                                                     "当前未登录，仅上传检测结果摘要，不会上传应用日志。"),
                           TextRole::bodyMedium, false, true);
    content->setObjectName(QStringLiteral("sendConfirmText"));
    content->setMinimumWidth(300);
    auto* card = new DialogCard(signedIn ? QStringLiteral("上传诊断日志") : QStringLiteral("发送诊断报告"), content);
    QPointer<DialogRoute> r(&route);
    card->addAction(QStringLiteral("取消"), [r] {
      if (r) r->close(false);
    })->setObjectName(QStringLiteral("sendConfirmCancel"));
    QPushButton* confirm = card->addAction(signedIn ? QStringLiteral("确认上传") : QStringLiteral("确认发送"), [r] {
      if (r) r->close(true);
    });
    confirm->setProperty("kind", QStringLiteral("filled"));
    confirm->setObjectName(QStringLiteral("sendConfirmOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

QCoro::Task<> showLogNumberDialog(QPointer<QWidget> context, QString number, std::function<void(QString)> copy,
                                  std::function<void(QString)> notice, qint64 omittedLogBytes) {
  std::function<QWidget*(DialogRoute&)> builder = [number, copy, notice, omittedLogBytes](DialogRoute& route) -> QWidget* {
    QString text = QStringLiteral("日志编号：") + number +
                   QStringLiteral("\n\n请将此编号告知客服以便排查。点击下方\"复制编号\"自动复制到剪贴板。");
    if (omittedLogBytes > 0) text += QStringLiteral("\n\n") + logShortenedText(omittedLogBytes);
    auto* content = textOf(text, TextRole::bodyMedium);
    content->setObjectName(QStringLiteral("logNumberText"));
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->setMinimumWidth(300);
    auto* card = new DialogCard(QStringLiteral("上传成功"), content);
    QPointer<DialogRoute> r(&route);
    card->addAction(QStringLiteral("复制编号"), [r, number, copy, notice] {
      if (copy) copy(number);
      if (r && notice) notice(QStringLiteral("编号已复制，请粘贴给客服"));
    })->setObjectName(QStringLiteral("logNumberCopy"));
    QPushButton* ok = card->addAction(QStringLiteral("知道了"), [r] {
      if (r) r->close(true);
    });
    ok->setProperty("kind", QStringLiteral("filled"));
    ok->setObjectName(QStringLiteral("logNumberOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

QCoro::Task<bool> showLineSwitchDialog(QPointer<QWidget> context, QString suggestedLine) {
  std::function<QWidget*(DialogRoute&)> builder = [suggestedLine](DialogRoute& route) -> QWidget* {
    auto* content = textOf(QStringLiteral("当前网络到这条线路连接不理想，建议切换到：\n\n") + suggestedLine +
                               QStringLiteral("\n\n可在线路页或分流设置的对应分组改回原线路。"),
                           TextRole::bodyMedium);
    content->setObjectName(QStringLiteral("lineSwitchText"));
    content->setMinimumWidth(300);
    auto* card = new DialogCard(QStringLiteral("切换到建议线路？"), content);
    QPointer<DialogRoute> r(&route);
    card->addAction(QStringLiteral("取消"), [r] {
      if (r) r->close(false);
    })->setObjectName(QStringLiteral("lineSwitchCancel"));
    QPushButton* ok = card->addAction(QStringLiteral("确认切换"), [r] {
      if (r) r->close(true);
    });
    ok->setProperty("kind", QStringLiteral("filled"));
    ok->setObjectName(QStringLiteral("lineSwitchOk"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> answer = co_await std::move(shown);
  co_return answer && answer->toBool();
}

}  // namespace quorvex
