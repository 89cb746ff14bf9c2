/*
 * Keeps one tray icon and its menu in step with the application's state and passes clicks back
 * through the ports. An install builds entries from the model, turns them into items with registry
 * identifiers, hands them to the plug-in and then updates the status image. A menu the plug-in
 * refuses waits in pending_ and is handed again by a timer, while generation_ makes work left over
 * from an older install or from before disposal give up. The menu last accepted stays in
 * installed_, which is where clicks are looked up and what a newly arrived tray host is given.
 */
#include "shell/tray/tray_service.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTimer>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "shell/tray/tray_event_format.h"
#include "shell/tray/tray_host.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "foundation/async/failure.h"
#include "foundation/async/turn_watch.h"

namespace quorvex {
namespace {

// The shipped picture of a status asset ("assets/images/icon/status_2.png"
// is "status_2"); null for a name the client does not ship.
QIcon shippedStatusIcon(const QString& path) {
  return brandIcon(QFileInfo(path).completeBaseName());
}

// The status image: a file at the path when one exists, else the shipped
// picture, else drawn (a ring, filled when started, with a dot for TUN).
QIcon statusIcon(const QString& path) {
  // The order matters: a real file wins over the shipped picture, and the drawing below is reached
  // only when both are missing.
  if (QFileInfo(path).isFile()) return QIcon(path);
  if (QIcon shipped = shippedStatusIcon(path); !shipped.isNull()) return shipped;
  // The state is read back from the file name, so "status_3.png" gives started and tun,
  // "status_2.png" started alone, and a name with neither ending is drawn as started.
  const bool started = !path.endsWith(QStringLiteral("status_1.png"));
  const bool tun = path.endsWith(QStringLiteral("status_3.png"));
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::current();
  const QColor colour = started ? theme.status().success.onContainer : theme.scheme().outline;
  painter.setPen(QPen(colour, 6));
  painter.setBrush(started ? colour.lighter(160) : Qt::transparent);
  // With a 6 px pen the ring covers 3 to 61 of the 64 px picture, so its stroke is not cut at the
  // edge; the TUN dot below ends at 60.
  painter.drawEllipse(QRectF(6, 6, 52, 52));
  if (tun) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.status().info.onContainer);
    painter.drawEllipse(QRectF(38, 38, 22, 22));
  }
  return QIcon(pixmap);
}

// The menu exists from construction, the icon only after ensureIcon() succeeds. Items set before a
// tray host is there therefore wait in menu_ and show up once the icon is made.
class SystemTrayPlugin final : public TrayPlugin {
 public:
  explicit SystemTrayPlugin(std::function<bool()> hostPresent) : hostPresent_(std::move(hostPresent)) {
    // The first change of state then finds its picture drawn.
    auto warming = warmBrandIcons({QStringLiteral("status_1"), QStringLiteral("status_2"), QStringLiteral("status_3")});
    Q_UNUSED(warming);
  }
  void setContextMenu(const QList<TrayMenuItem>& items) override {
    // Clearing deletes the actions the menu owns, and their click connections go with them, so the
    // list is built from nothing on each call.
    menu_.clear();
    for (const TrayMenuItem& item : items) {
      if (item.type == TrayMenuItem::Type::separator) {
        menu_.addSeparator();
        continue;
      }
      QAction* action = menu_.addAction(item.label);
      action->setEnabled(!item.disabled);
      if (item.type == TrayMenuItem::Type::checkbox) {
        action->setCheckable(true);
        action->setChecked(item.checked);
      }
      // The identifier is copied because `item` refers into the caller's list, which may be gone
      // by the time of the click.
      const int id = item.id;
      QObject::connect(action, &QAction::triggered, [this, id] {
        if (onItemClicked) onItemClicked(id);
      });
    }
  }
  // The base class stores the listener first; reporting before that would drop the backend event,
  // since report() does nothing without one.
  void attachDiagnostics(std::function<void(const QVariant& event)> listener) override {
    TrayPlugin::attachDiagnostics(std::move(listener));
    report(QVariantMap{{QStringLiteral("event"), QStringLiteral("backend_selected")},
                       {QStringLiteral("backend"), QStringLiteral("QSystemTrayIcon")},
                       {QStringLiteral("state"), available() ? QStringLiteral("available")
                                                             : QStringLiteral("unavailable")}});
  }
  void setIcon(const QString& path) override {
    // A missing picture is reported but does not stop the call: statusIcon() draws one instead.
    if (!QFileInfo(path).isFile() && !hasBrandIcon(QFileInfo(path).completeBaseName()))
      report(QVariantMap{{QStringLiteral("event"), QStringLiteral("icon_load_failed")},
                         {QStringLiteral("path"), path},
                         {QStringLiteral("detail"), QStringLiteral("drawn status image used")}});
    // Cancels a hide that destroyIcon() queued earlier in the same turn. This comes before the
    // early return, so the request is cancelled even when no icon can be made yet.
    hidePending_ = false;
    if (!ensureIcon()) return;
    icon_->setIcon(statusIcon(path));
    icon_->setToolTip(QStringLiteral("Quorvex"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
  }
  // Hiding takes the item off the desktop's tray (a new one joins at the
  // end when shown again), so a destroy that a new icon follows at once is
  // a change of picture, not a blink.
  void destroyIcon() override {
    hidePending_ = true;
    // Runs on the next turn of the event loop, and not at all if menu_ is destroyed first. For
    // destroyIcon() followed at once by setIcon(), the flag goes true, then false, and the icon
    // stays; after destroyIcon() alone it is still true and the icon hides.
    QTimer::singleShot(0, &menu_, [this] {
      if (hidePending_ && icon_) icon_->hide();
      hidePending_ = false;
    });
  }
  void popUpContextMenu() override { menu_.popup(QCursor::pos()); }
  void showAgain(const QString& path) override {
    // Hides at once, unlike destroyIcon(), so that the show in setIcon() is a real change and
    // registers the item with the new host.
    if (icon_) icon_->hide();
    setIcon(path);
  }

 private:
  // The toolkit decides once per process, at its first tray icon (or first
  // availability question), whether the desktop's status-notifier host is
  // there; asked before a host came, it never uses one. So nothing here
  // touches the tray before the watcher names an owner.
  bool available() const { return hostPresent_ ? hostPresent_() : QSystemTrayIcon::isSystemTrayAvailable(); }
  // Returns false while a host check is given and reports no host; a later call tries again. Once
  // the icon exists the host is not asked any more.
  bool ensureIcon() {
    if (icon_) return true;
    if (hostPresent_ && !hostPresent_()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && onLeftClick) onLeftClick();
    });
    icon_->setContextMenu(&menu_);
    return true;
  }
  void report(const QVariantMap& event) {
    if (onDiagnosticEvent) onDiagnosticEvent(event);
  }
  std::function<bool()> hostPresent_;
  // Declared before icon_ so that it is destroyed after it: the icon holds a plain pointer to this
  // menu.
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool hidePending_ = false;
};

}  // namespace

std::unique_ptr<TrayPlugin> makeSystemTrayPlugin(std::function<bool()> hostPresent) {
  return std::make_unique<SystemTrayPlugin>(std::move(hostPresent));
}

// FLATPAK_ID and SNAP count when merely present, even if empty, whereas "container" needs a value.
// The file probe comes last and may be left out.
bool isSandboxed(const QProcessEnvironment& env, const std::function<bool(const QString&)>& isRegularFile) {
  return env.contains(QStringLiteral("FLATPAK_ID")) || env.contains(QStringLiteral("SNAP")) ||
         !env.value(QStringLiteral("container")).isEmpty() ||
         (isRegularFile && isRegularFile(QStringLiteral("/.dockerenv")));
}

// TUN matters only while started: stopped gives 1 with or without TUN, started gives 2, started
// with TUN gives 3.
QString trayStatusAsset(bool isStart, bool tunEnable) {
  const int n = !isStart ? 1 : (tunEnable ? 3 : 2);
  return QStringLiteral("assets/images/icon/status_%1.png").arg(n);
}

// The plug-in must not be null, as its callbacks are set at once. Diagnostics are optional: an
// attach that throws is logged and the tray is still constructed.
TrayService::TrayService(std::unique_ptr<TrayPlugin> plugin, TrayServicePorts ports)
    : plugin_(std::move(plugin)), ports_(std::move(ports)) {
  plugin_->onItemClicked = [this](int id) { onMenuItemClicked(id); };
  plugin_->onLeftClick = [this] {
    if (ports_.showWindow) ports_.showWindow();
  };
  try {
    plugin_->attachDiagnostics([](const QVariant& event) { logTrayDiagnosticEvent(event); });
  } catch (...) {
    appLog(QStringLiteral("[tray-icon] diagnostics_attach_failed; recovery continues: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// The host connection captures `this` but is bound to the host's lifetime, so without this
// disconnect a later presence change would call into a destroyed service.
TrayService::~TrayService() { QObject::disconnect(hostWatch_); }

Clock& TrayService::clock() const { return ports_.clock ? *ports_.clock : appClock(); }

void TrayService::installTrayMenu(const TrayMenuModel& model) {
  const TurnWatch::Span span("tray menu installed");
  if (disposed_) return;
  // Each install takes a new number; a retry holding an older one sees the mismatch and stops.
  const int g = ++generation_;
  bool built = false;
  try {
    QList<TrayMenuEntry> entries;
    // A failed build has its own handler so that the user still gets a menu, while a failure
    // further down goes to the outer handler.
    try {
      entries = buildTrayMenu(model);
    } catch (...) {
      appLog(QStringLiteral("[tray-menu] buildTrayMenu failed, installing the minimal fallback menu: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      entries = fallbackTrayMenu(model.displayName);
    }
    QList<TrayMenuItem> menu =
        toTrayItems(entries, registry_, [this](const TrayAction& action) {
          if (ports_.runAction) ports_.runAction(action);
        });
    // Stored before the hand-over so that a throw leaves the finished menu for scheduleRetry(). If
    // the conversion above throws, `built` is still false and there is nothing to retry.
    pending_ = Pending{g, menu, 0, nullptr};
    built = true;
    hand(menu);
    if (pending_ && pending_->generation == g) pending_.reset();
  } catch (...) {
    appLog(QStringLiteral("[tray-menu] menu install failed (built=%1): ")
                   .arg(built ? QStringLiteral("true") : QStringLiteral("false")) +
               describeException(std::current_exception()),
           LogLevel::warning);
    if (built) scheduleRetry();
  }
  // The image is updated even when the menu failed, but not when a newer install or a disposal
  // happened meanwhile. An image failure is logged and not retried.
  if (!disposed_ && g == generation_) {
    try {
      const TurnWatch::Span iconSpan("tray icon updated");
      updateTrayIcon(model.isStart, model.tunEnable);
    } catch (...) {
      appLog(QStringLiteral("[tray-menu] Linux icon update failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

// installed_ changes only after the plug-in accepted the menu; if it throws, clicks are still
// matched against the previous one.
void TrayService::hand(const QList<TrayMenuItem>& menu) {
  const TurnWatch::Span span("tray menu handed to the plug-in");
  plugin_->setContextMenu(menu);
  installed_ = menu;
}

// Counts retries, not the first try: after a failed install they run about 2, 4 and 6 s later, and
// when the third fails attempts is 3, so the menu is dropped.
void TrayService::scheduleRetry() {
  if (!pending_ || pending_->generation != generation_) return;
  if (pending_->attempts >= kTrayInstallRetries) {
    appLog(QStringLiteral("[tray-menu] giving up after 3 failed installs; the next tray-state change rebuilds"),
           LogLevel::warning);
    pending_.reset();
    return;
  }
  ++pending_->attempts;
  const int g = pending_->generation;
  pending_->retry = clock().startSingleShot(std::chrono::seconds(2), [this, g] {
    // Checked again when the timer fires, because a newer install or a disposal may have come
    // during the two seconds.
    if (!pending_ || pending_->generation != g || g != generation_ || disposed_) return;
    try {
      hand(pending_->menu);
      pending_.reset();
      appLog(QStringLiteral("[tray-menu] menu re-install succeeded"));
    } catch (...) {
      appLog(QStringLiteral("[tray-menu] menu re-install failed (attempt %1): ").arg(pending_->attempts) +
                 describeException(std::current_exception()),
             LogLevel::warning);
      scheduleRetry();
    }
  });
}

void TrayService::updateTrayIcon(bool isStart, bool tunEnable) {
  const QString asset = trayStatusAsset(isStart, tunEnable);
  const QProcessEnvironment env =
      ports_.environment ? ports_.environment() : QProcessEnvironment::systemEnvironment();
  const auto regular = ports_.isRegularFile ? ports_.isRegularFile
                                            : [](const QString& path) { return QFileInfo(path).isFile(); };
  // A sandbox gets the relative asset path, otherwise the executable's directory goes in front:
  // "/opt/app" gives "/opt/app/assets/images/icon/status_2.png". The path is stored before the
  // plug-in is called, so followHost() can show it later even if no icon could be made now.
  iconPath_ = isSandboxed(env, regular) ? asset
                                        : ports_.executableDir + u'/' + asset;
  plugin_->destroyIcon();
  plugin_->setIcon(iconPath_);
}

// A null host leaves the current connection alone; another host replaces it, so one presence
// change is not handled twice.
void TrayService::followHost(TrayHostWatcher* host) {
  if (!host) return;
  QObject::disconnect(hostWatch_);
  hostWatch_ = QObject::connect(host, &TrayHostWatcher::presenceChanged, host, [this](bool present) {
    // An empty path means no status image has been chosen yet; the first install will set it.
    if (!present || disposed_ || iconPath_.isEmpty()) return;
    appLog(QStringLiteral("[tray-icon] showing the item to the new tray host"));
    try {
      plugin_->showAgain(iconPath_);
      plugin_->setContextMenu(installed_);
    } catch (...) {
      appLog(QStringLiteral("[tray-icon] showing the item again failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  });
}

// Final: nothing clears disposed_, so later installs return at once. Raising the generation also
// stops an install or retry already under way.
void TrayService::disposeTrayMenu() {
  disposed_ = true;
  ++generation_;
  pending_.reset();
  plugin_->destroyIcon();
}

void TrayService::onMenuItemClicked(int id) {
  const auto it = std::find_if(installed_.cbegin(), installed_.cend(),
                               [id](const TrayMenuItem& item) { return item.id == id; });
  if (it == installed_.cend()) return;
  // Copied because the action may install a new menu, which replaces installed_ and would leave
  // the iterator dangling.
  const TrayMenuItem item = *it;
  if (item.onClick) item.onClick();
  if (ports_.afterMenuClick) ports_.afterMenuClick();
  // A check-box the action flipped shows its new state only once handed again.
  const auto now = std::find_if(installed_.cbegin(), installed_.cend(),
                                [id](const TrayMenuItem& entry) { return entry.id == id; });
  if (now != installed_.cend() && now->checked != item.checked) {
    try {
      hand(installed_);
    } catch (...) {
      appLog(QStringLiteral("[tray] handing the menu again failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
}

}  // namespace quorvex
