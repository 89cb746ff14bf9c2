#include "screens/home/conflict/conflict_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

void ConflictSources::setState(ConflictState state) {
  if (state == state_) return;
  state_ = state;
  emit changed();
}
void ConflictSources::setNotice(std::optional<OwnershipNotice> notice) {
  if (notice == notice_) return;
  notice_ = std::move(notice);
  emit changed();
}
void ConflictSources::setTunOn(bool on) {
  if (on == tunOn_) return;
  tunOn_ = on;
  emit changed();
}

bool conflictBannerVisible(ConflictState state) {
  return state == ConflictState::residualThirdParty || state == ConflictState::coexisting ||
         state == ConflictState::portOccupiedNotOurs || state == ConflictState::portOwnershipUnverified;
}

namespace {

const QString kProduct = QStringLiteral("Quorvex");
const QString kOwnershipTitle = QStringLiteral("本应用已暂停系统代理");
const QString kOwnershipText = QStringLiteral("未能确认本机代理端口属于本应用，已暂停系统代理；请断开后重新连接。");
const QString kGuide = QStringLiteral("查看处理方法");
const QString kLater = QStringLiteral("暂不处理");
const QString kClean = QStringLiteral("一键清理");
const QString kDiagnostics = QStringLiteral("打开诊断页");
const QString kResolved = QStringLiteral("我已处理");
const QString kGotIt = QStringLiteral("知道了");
const QString kGuideResolve = QStringLiteral("我已按上面操作处理完了");
const QString kWhy = QStringLiteral("为什么会出现这个提示？");

std::optional<OwnershipNotice> noticeFor(const ConflictSources& s) {
  if (s.state() != ConflictState::portOwnershipUnverified && s.state() != ConflictState::portOccupiedNotOurs) {
    return std::nullopt;
  }
  return s.notice();
}

QPushButton* button(const QString& label, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(label);
  b->setProperty("filled", filled);
  return b;
}

}  // namespace

std::pair<QString, milliseconds> bannerResolveNotice(ResolveOutcome outcome) {
  switch (outcome) {
    case ResolveOutcome::success: return {QStringLiteral("Quorvex的代理已恢复"), 2s};
    case ResolveOutcome::stillConflict: return {QStringLiteral("系统代理仍被占用，请按\"查看处理方法\"操作"), 3s};
    case ResolveOutcome::stillOccupiedUnknown:
      return {QStringLiteral("上网通道仍被占用，请按\"查看处理方法\"排查"), 3s};
    case ResolveOutcome::noEffect:
      return {QStringLiteral("代理已写入但系统未生效，请在系统的\"代理\"设置里手动确认一次"), 4s};
    case ResolveOutcome::notApplicable: return {QStringLiteral("Quorvex未在系统代理模式下运行，无需恢复"), 2s};
    case ResolveOutcome::unproven: return {QStringLiteral("正在确认端口归属，暂未写入系统代理，请稍后重试"), 3s};
  }
  return {QStringLiteral("未能确认端口归属，未写入系统代理"), 3s};
}

std::pair<QString, milliseconds> guideResolveNotice(ResolveOutcome outcome) {
  switch (outcome) {
    case ResolveOutcome::success: return {QStringLiteral("Quorvex的系统代理已重新写入，请重试一次"), 2s};
    case ResolveOutcome::stillConflict:
      return {QStringLiteral("系统代理仍被占用，请按页面上的步骤逐项确认后再点"), 3s};
    case ResolveOutcome::stillOccupiedUnknown:
      return {QStringLiteral("上网通道仍被占用。请按页面上的步骤逐项确认；若找不到占用的软件，重启一次电脑"), 4s};
    case ResolveOutcome::noEffect:
      return {QStringLiteral("代理设置已写入，但系统未生效；请在系统的\"代理\"设置里手动确认一次"), 4s};
    case ResolveOutcome::notApplicable: return {QStringLiteral("Quorvex未在系统代理模式下运行，无需恢复"), 2s};
    case ResolveOutcome::unproven: return {QStringLiteral("正在确认端口归属，暂未写入系统代理，请稍后重试"), 3s};
  }
  return {QStringLiteral("未能确认端口归属，未写入系统代理"), 3s};
}

// ---- banner -----------------------------------------------------------

ProxyConflictBanner::ProxyConflictBanner(ConflictSources& sources, ConflictPorts ports, QWidget* parent)
    : QWidget(parent), sources_(sources), ports_(std::move(ports)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(iconPixmap(IconName::warning, QColor::fromRgba(0xFFEF6C00), 20, devicePixelRatioF()));
  header->addWidget(icon);
  title_ = new QLabel(this);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  title_->setFont(f);
  header->addWidget(title_, 1);
  column->addLayout(header);
  body_ = new QLabel(this);
  body_->setWordWrap(true);
  body_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(body_);
  buttons_ = new QWidget(this);
  new QHBoxLayout(buttons_);
  buttons_->layout()->setContentsMargins(0, 4, 0, 0);
  column->addWidget(buttons_);
  connect(&sources_, &ConflictSources::changed, this, &ProxyConflictBanner::rebuild);
  rebuild();
}

QSize ProxyConflictBanner::sizeHint() const {
  return conflictBannerVisible(sources_.state()) ? QWidget::sizeHint() : QSize(0, 0);
}
QSize ProxyConflictBanner::minimumSizeHint() const {
  return conflictBannerVisible(sources_.state()) ? QWidget::minimumSizeHint() : QSize(0, 0);
}

QString ProxyConflictBanner::titleText() const { return title_->text(); }
QString ProxyConflictBanner::bodyText() const { return body_->text(); }

QStringList ProxyConflictBanner::buttonLabels() const {
  QStringList out;
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) out << b->objectName();
  return out;
}

void ProxyConflictBanner::press(const QString& label) {
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->objectName() == label) b->click();
  }
}

void ProxyConflictBanner::rebuild() {
  const ConflictState state = sources_.state();
  setVisible(conflictBannerVisible(state));
  // Rebuilt from a button's own press: the old ones go after it returns.
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    b->hide();
    b->setParent(nullptr);
    b->deleteLater();
  }
  while (QLayoutItem* item = buttons_->layout()->takeAt(0)) delete item;
  if (!conflictBannerVisible(state)) {
    updateGeometry();
    return;
  }
  const auto notice = noticeFor(sources_);
  if (notice) {
    title_->setText(notice->title);
    body_->setText(notice->text);
  } else if (state == ConflictState::portOwnershipUnverified) {
    title_->setText(kOwnershipTitle);
    body_->setText(kOwnershipText);
  } else if (state == ConflictState::portOccupiedNotOurs) {
    title_->setText(QStringLiteral("网页可能打不开"));
    body_->setText(kProduct + QStringLiteral(" 需要使用的网络端口已被占用，") +
                   (sources_.tunOn() ? QStringLiteral("虽然已开启虚拟网卡（TUN），但浏览器等仍可能打不开网页")
                                     : QStringLiteral("可能导致浏览器等打不开网页（即使 Quorvex 显示已连接）")) +
                   QStringLiteral("。可以先完全退出 ") + kProduct +
                   QStringLiteral(" 再重新打开;如果仍然不行，请检查是否有其它代理 / 加速软件正在运行并完全退出它;"
                                  "还是不行的话，可以重启一次电脑后再试 —— 点下面「查看处理方法」看图文步骤。"));
  } else if (state == ConflictState::residualThirdParty) {
    title_->setText(QStringLiteral("系统里残留了旧的代理设置"));
    body_->setText(QStringLiteral("可能影响浏览器访问。一键清理仅会关闭系统代理开关，不会改动您的网络配置。"));
  } else {
    title_->setText(QStringLiteral("系统代理设置已被更改"));
    body_->setText(QStringLiteral("当前的系统代理不是Quorvex写入的，Quorvex的设置可能已被覆盖，这可能导致浏览器无法正常访问。"
                                  "如果你正在运行其它代理 / 加速软件，请先完全退出它再重试。"));
  }
  auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
  QPointer<ProxyConflictBanner> self(this);
  auto add = [&](const QString& label, std::function<void()> action) {
    QPushButton* b = button(label, buttons_, row->count() == 0);
    b->setEnabled(!busy_);
    connect(b, &QPushButton::clicked, this, std::move(action));
    row->insertWidget(row->count(), b);
  };
  auto later = [this] { (void)sources_.state(); };
  auto guide = [this] { openConflictGuide(sources_, ports_, {}); };
  if (state == ConflictState::residualThirdParty) {
    add(kClean, [self, this] {
      auto task = runClean(self, ports_);
      Q_UNUSED(task);
    });
    add(kLater, later);
  } else if (state == ConflictState::portOwnershipUnverified || notice) {
    if (notice && notice->offersDiagnostics) {
      add(kDiagnostics, [this] {
        if (ports_.openDiagnostics) ports_.openDiagnostics();
      });
    }
    add(kLater, later);
  } else if (state == ConflictState::portOccupiedNotOurs) {
    add(kGuide, guide);
    add(kLater, later);
  } else {
    add(kGuide, guide);
    add(busy_ ? QStringLiteral("…") : kResolved, [self, this] {
      if (busy_) return;
      auto task = runResolve(self, ports_);
      Q_UNUSED(task);
    });
    buttons_->findChildren<QPushButton*>().back()->setObjectName(kResolved);
    add(kLater, later);
  }
  row->addStretch(1);
  updateGeometry();
}

QCoro::Task<> ProxyConflictBanner::runResolve(QPointer<ProxyConflictBanner> self, ConflictPorts ports) {
  if (!self || self->busy_) co_return;
  self->busy_ = true;
  self->rebuild();
  ResolveOutcome outcome = ResolveOutcome::stillConflict;
  try {
    if (ports.attemptResolve) {
      auto attempt = ports.attemptResolve();
      outcome = co_await std::move(attempt);
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] resolve failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (ports.mayShowResult && !ports.mayShowResult(QStringLiteral("conflict-banner"))) co_return;
  if (!self) co_return;
  self->busy_ = false;
  self->rebuild();
  const auto [text, duration] = bannerResolveNotice(outcome);
  showToast(text, std::nullopt, false, duration);
}

QCoro::Task<> ProxyConflictBanner::runClean(QPointer<ProxyConflictBanner> self, ConflictPorts ports) {
  ResidualCleanOutcome outcome = ResidualCleanOutcome::noActionNeeded;
  try {
    if (ports.cleanResidual) {
      auto clean = ports.cleanResidual();
      outcome = co_await std::move(clean);
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] cleanResidual failed (fail-open → noActionNeeded): ") +
           describeException(std::current_exception()));
    outcome = ResidualCleanOutcome::noActionNeeded;
  }
  if (!self) co_return;
  switch (outcome) {
    case ResidualCleanOutcome::cleared: showToast(QStringLiteral("已关闭系统代理"), std::nullopt, false, 3s); break;
    case ResidualCleanOutcome::noActionNeeded:
      showToast(QStringLiteral("当前状态已变化,无需清理"), std::nullopt, false, 5s);
      break;
    case ResidualCleanOutcome::needsAdminUnresolved:
      showToast(QStringLiteral("系统代理仍未关闭,可重试或改用增强模式"), std::nullopt, false, 5s);
      break;
  }
}

void ProxyConflictBanner::paintEvent(QPaintEvent*) {
  if (!conflictBannerVisible(sources_.state())) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0x24FF9800));
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 14, 14);
}

// ---- guide ------------------------------------------------------------

void openConflictGuide(ConflictSources& sources, ConflictPorts ports, QStringList apps) {
  if (!ports.pushPage) return;
  auto push = ports.pushPage;
  push(new ConflictGuidePage(sources, std::move(ports), std::move(apps)));
}

ConflictGuidePage::ConflictGuidePage(ConflictSources& sources, ConflictPorts ports, QStringList apps, QWidget* parent)
    : QWidget(parent), sources_(sources), ports_(std::move(ports)), apps_(std::move(apps)) {
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  connect(&sources_, &ConflictSources::changed, this, &ConflictGuidePage::rebuild);
  rebuild();
  if (apps_.isEmpty()) {
    auto task = rescan(QPointer<ConflictGuidePage>(this), ports_);
    Q_UNUSED(task);
  }
}

QStringList ConflictGuidePage::shownApps() const { return apps_.isEmpty() ? rescanned_ : apps_; }

QString ConflictGuidePage::actionLabel() const { return action_ ? action_->text() : QString(); }

QStringList ConflictGuidePage::texts() const {
  QStringList out;
  if (!content_) return out;
  for (QLabel* l : content_->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out << l->text();
  }
  return out;
}

void ConflictGuidePage::rebuild() {
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(8);
  auto section = [&](const QString& heading) {
    auto* h = new QLabel(heading, content_);
    QFont f = Theme::current().font(TextRole::titleSmall);
    f.setWeight(QFont::DemiBold);
    h->setFont(f);
    column->addWidget(h);
  };
  auto text = [&](const QString& t) {
    auto* l = new QLabel(t, content_);
    l->setWordWrap(true);
    column->addWidget(l);
  };
  const ConflictState state = sources_.state();
  const auto notice = noticeFor(sources_);
  const QStringList apps = shownApps();
  resolveButton_ = false;
  QString actionText = kGotIt;
  if (state == ConflictState::portOwnershipUnverified || notice) {
    title_ = notice ? notice->title : kOwnershipTitle;
    section(kWhy);
    text(notice ? notice->text : kOwnershipText);
  } else if (state == ConflictState::portOccupiedNotOurs && apps.isEmpty()) {
    title_ = QStringLiteral("上网通道占用处理");
    section(kWhy);
    text(QStringLiteral("Quorvex 需要使用的网络端口已被占用。常见原因是电脑上运行了其它代理 / 加速软件，也可能是后台残留的网络进程。"));
    section(QStringLiteral("这样处理"));
    text(QStringLiteral("① 如果你开着其它代理 / 加速器软件：完全退出它，并关掉它的开机自启，再重新打开 Quorvex。"));
    text(QStringLiteral("② 如果没有找到对应软件：重启一次电脑，然后只打开 Quorvex —— 这能清理掉后台残留的网络进程。"));
    text(QStringLiteral("如果重启后仍然提示：多半是某个软件在开机时自动启动了。请检查 Windows「启动应用」或 macOS「登录项」，"
                        "移除多余的代理软件，不必反复重启。"));
    text(QStringLiteral("说明：本提示只能说明本轮系统代理的接管状态，不能判断某个具体网站的解析、规则或服务状态。"
                        "如果其它网站都正常、只有某一个网站打不开，多半不是这里的问题 —— 请直接上传日志并联系客服排查该网站。"));
    text(QStringLiteral("以上都试过仍然不行：请在应用内「上传日志」并联系客服，我们协助你排查。"));
  } else {
    title_ = QStringLiteral("其他代理软件冲突处理");
    section(kWhy);
    text(QStringLiteral("Windows / macOS / Linux 的\"系统代理\"是全局唯一的设置，同一时间只能由一个程序占用。"
                        "本次 Quorvex 需要使用的网络端口已被占用，因此没有写入系统代理 —— 浏览器等应用可能因此无法正常访问。"));
    if (!apps.isEmpty()) {
      section(QStringLiteral("已检测到的冲突软件"));
      for (const QString& app : apps) text(QStringLiteral("· ") + app);
    }
    section(QStringLiteral("按以下步骤处理（推荐）"));
    text(QStringLiteral("打开对方软件，依次关闭三个开关："));
    const char* rows[3][4] = {{"1", "系统代理", "System Proxy", "这是冲突的根源，必须关"},
                              {"2", "虚拟网卡", "TUN Mode / Tun 模式", "会全局接管流量，绕过其他代理"},
                              {"3", "开机自启", "Auto Launch / Run at Startup", "不关的话下次开机又会冲突"}};
    for (int i = 0; i < 3; ++i) {
      text(QString::fromUtf8(rows[i][0]) + QStringLiteral(". ") + QString::fromUtf8(rows[i][1]) + QStringLiteral(" / ") +
           QString::fromUtf8(rows[i][2]) + (i < 2 ? QStringLiteral("  必关") : QString()));
      text(QString::fromUtf8(rows[i][3]));
    }
    if (state == ConflictState::portOccupiedNotOurs) {
      text(QStringLiteral("不同软件的菜单位置不一样，但这三个开关一般都在\"设置 → 通用\"或\"系统设置\"里。"
                          "关掉后退出对方软件（菜单栏 / 任务栏图标 → 退出 / Exit / Quit），然后【完全退出并重新打开 Quorvex】"
                          "（从 Quorvex 的菜单栏 / 任务栏图标里选「退出」，再重新打开），端口才会重新交回 Quorvex。"));
    } else {
      text(QStringLiteral("不同软件的菜单位置不一样，但这三个开关一般都在\"设置 → 通用\"或\"系统设置\"里。"
                          "关掉之后，回到对方主界面退出它（菜单栏 / 任务栏图标 → 退出 / Exit / Quit），然后回到Quorvex点下面的按钮。"));
      resolveButton_ = true;
      actionText = busy_ ? QStringLiteral("正在重新检测…") : kGuideResolve;
    }
  }
  action_ = new QPushButton(actionText, content_);
  action_->setEnabled(!busy_);
  connect(action_, &QPushButton::clicked, this, &ConflictGuidePage::pressAction);
  column->addWidget(action_);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content_);
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // Possibly rebuilt from the action button's own press.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  layout()->addWidget(titledSubPage(title_, {}, scroll));
}

void ConflictGuidePage::pressAction() {
  if (busy_) return;
  if (!resolveButton_) {
    if (ports_.popPage) ports_.popPage(this);
    return;
  }
  auto task = runResolve(QPointer<ConflictGuidePage>(this), ports_);
  Q_UNUSED(task);
}

QCoro::Task<> ConflictGuidePage::runResolve(QPointer<ConflictGuidePage> self, ConflictPorts ports) {
  self->busy_ = true;
  self->rebuild();
  ResolveOutcome outcome = ResolveOutcome::stillConflict;
  try {
    if (ports.attemptResolve) {
      auto attempt = ports.attemptResolve();
      outcome = co_await std::move(attempt);
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] guide: resolve failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (ports.mayShowResult && !ports.mayShowResult(QStringLiteral("conflict-guide"))) co_return;
  if (!self) co_return;
  self->busy_ = false;
  self->rebuild();
  const auto [text, duration] = guideResolveNotice(outcome);
  showToast(text, std::nullopt, false, duration);
  if ((outcome == ResolveOutcome::success || outcome == ResolveOutcome::notApplicable) && ports.popPage) {
    ports.popPage(self);
  }
}

QCoro::Task<> ConflictGuidePage::rescan(QPointer<ConflictGuidePage> self, ConflictPorts ports) {
  if (!ports.detectRunningConflicts) co_return;
  try {
    auto detect = ports.detectRunningConflicts();
    QStringList found = co_await std::move(detect);
    if (!self || found.isEmpty()) co_return;
    self->rescanned_ = found;
    self->rebuild();
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] guide: rescan apps failed: ") +
           describeException(std::current_exception()) + u'\n');
  }
}

}  // namespace quorvex
