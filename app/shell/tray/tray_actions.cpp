/*
 * Runs one tray action as a coroutine and reduces whatever happens to a TrayActionOutcome.
 * runTrayAction is the outer guard, and runCase picks the branch; support and shop try the in-app
 * path, then the browser, then clipboardFallback. Steps that can hang on the window go through
 * time-capped helpers, and a failure in one step is logged and turned into a plain false so that
 * the next step still runs. The shared deps travel by shared_ptr through the calls, which keeps
 * them alive across suspensions.
 */
#include "shell/tray/tray_actions.h"

#include "l10n/localized_message.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "support/support_services.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

Clock& clockOf(const TrayActionDeps& deps) { return deps.clock ? *deps.clock : appClock(); }

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

void warn(const QString& line) { appLog(line, LogLevel::warning); }

// The answer only decides whether the window has to be shown. With no probe set the window counts
// as visible, so nothing is shown; a hung or failing probe counts as hidden, because showing a
// visible window again costs less than a prompt nobody sees.
QCoro::Task<bool> isVisibleCapped(std::shared_ptr<TrayActionDeps> deps) {
  if (!deps->isWindowVisible) co_return true;
  auto probe = co_await withBudget(deps->isWindowVisible(), 250ms, {}, clockOf(*deps));
  if (probe.ok()) co_return *probe.value;
  warn(QStringLiteral("[tray-action] isVisible failed (assuming hidden): ") +
       (probe.timedOut() ? QStringLiteral("isVisible probe hung") : probe.errorMessage));
  co_return false;
}

// Turns an unset port, a refusal and an exception into the same false, so callers need a single
// check before they fall back.
QCoro::Task<bool> openInBrowserLogged(std::shared_ptr<TrayActionDeps> deps, QString url) {
  try {
    const bool opened = deps->openInBrowser && co_await deps->openInBrowser(url);
    if (!opened) appLog(QStringLiteral("[tray-action] openInBrowser returned false url=") + url);
    co_return opened;
  } catch (...) {
    warn(QStringLiteral("[tray-action] openInBrowser threw url=%1: ").arg(url) +
         describeException(std::current_exception()));
    co_return false;
  }
}

// The host view is asked for only after the window was confirmed. The QPointer becomes null if the
// widget is destroyed, so callers test it instead of keeping a raw pointer.
QPointer<QWidget> contextIf(const TrayActionDeps& deps, bool shown) {
  return shown && deps.hostContext ? deps.hostContext() : QPointer<QWidget>();
}

QCoro::Task<TrayActionOutcome> support(std::shared_ptr<TrayActionDeps> deps) {
  const bool shown = co_await showWindowCapped(deps);
  const QPointer<QWidget> context = contextIf(*deps, shown);
  if (!context) {
    appLog(QStringLiteral("[tray-action] support: in-app path unavailable (windowShown=%1 hostContext=false) → "
                          "browser")
               .arg(boolText(shown)));
  } else {
    try {
      // The await stays inside the try so that an exception from the running chat is caught too. A
      // null manager and a "not handled" answer both go on to the browser.
      if (deps->support && co_await deps->support->openChat()) co_return TrayActionOutcome::done;
      appLog(QStringLiteral("[tray-action] support: provider reported not handled → browser"));
    } catch (...) {
      warn(QStringLiteral("[tray-action] support: in-app openChat threw → browser: ") +
           describeException(std::current_exception()));
    }
  }
  const QString site = deps->siteUrl ? deps->siteUrl() : QString();
  // Opening the site is the second choice here, hence fellBack and not done.
  if (co_await openInBrowserLogged(deps, site)) co_return TrayActionOutcome::fellBack;
  co_return co_await clipboardFallback(deps, site, localizedMessage(QStringLiteral("customer support"), QStringLiteral("trayWhatSupport")));
}

// The window is shown before the rule is read, so even the `none` rule leaves the user with a
// window.
QCoro::Task<TrayActionOutcome> shop(std::shared_ptr<TrayActionDeps> deps) {
  const bool shown = co_await showWindowCapped(deps);
  TrayPurchaseRule rule;
  try {
    if (deps->purchaseRule) rule = deps->purchaseRule();
  } catch (...) {
    warn(QStringLiteral("[tray-action] shop: reading the current purchase rule threw → in-app (today): ") +
         describeException(std::current_exception()));
    // An unset or throwing port ends with a default-constructed rule.
    rule = {};
  }
  if (rule.kind == TrayPurchaseRuleKind::none) {
    appLog(QStringLiteral("[tray-action] shop: current purchase rule is none → window only (windowShown=%1)")
               .arg(boolText(shown)));
    co_return TrayActionOutcome::noop;
  }
  if (rule.kind == TrayPurchaseRuleKind::web) {
    const QString url = deps->buildPurchaseUrl ? deps->buildPurchaseUrl(rule.path) : rule.path;
    appLog(QStringLiteral("[tray-action] shop: current purchase rule is web → ") + rule.path);
    try {
      // Arming comes before the browser opens, so it is in place by the time the user can come
      // back. If it throws, the purchase page still opens.
      if (deps->armWebReturn) deps->armWebReturn();
    } catch (...) {
      warn(QStringLiteral("[tray-action] shop: armWebReturn threw (continuing): ") +
           describeException(std::current_exception()));
    }
    // For a web rule the browser is the intended route, so success is done; the same call at the
    // end of this function yields fellBack.
    if (co_await openInBrowserLogged(deps, url)) co_return TrayActionOutcome::done;
    co_return co_await clipboardFallback(deps, url, localizedMessage(QStringLiteral("the website's purchase page"), QStringLiteral("trayWhatSitePurchase")));
  }
  const QPointer<QWidget> context = contextIf(*deps, shown);
  if (!context) {
    appLog(QStringLiteral("[tray-action] shop: in-app path unavailable (windowShown=%1 hostContext=false) → "
                          "browser")
               .arg(boolText(shown)));
  } else {
    try {
      // Marked before openShop so that the shop finds the mark when it opens; a failure here does
      // not stop the shop.
      if (deps->markShopEntry) deps->markShopEntry();
    } catch (...) {
      warn(QStringLiteral("[tray-action] shop: marking a normal shop entry threw (continuing): ") +
           describeException(std::current_exception()));
    }
    try {
      // Without an openShop port the code leaves the try and goes on to the user centre in the
      // browser.
      if (deps->openShop) {
        deps->openShop(context);
        co_return TrayActionOutcome::done;
      }
    } catch (...) {
      warn(QStringLiteral("[tray-action] shop: in-app openShop threw → browser: ") +
           describeException(std::current_exception()));
    }
  }
  const QString userCenter = deps->userCenterUrl ? deps->userCenterUrl() : QString();
  if (co_await openInBrowserLogged(deps, userCenter)) co_return TrayActionOutcome::fellBack;
  co_return co_await clipboardFallback(deps, userCenter, localizedMessage(QStringLiteral("the purchase page"), QStringLiteral("trayWhatPurchase")));
}

QCoro::Task<TrayActionOutcome> runCase(TrayAction action, std::shared_ptr<TrayActionDeps> deps) {
  using K = TrayAction::Kind;
  switch (action.kind) {
    case K::show:
      if (co_await showWindowCapped(deps)) co_return TrayActionOutcome::done;
      warn(QStringLiteral("[tray-action] show window reported not visible; the click did nothing the user "
                          "can see"));
      co_return TrayActionOutcome::failed;
    case K::exit:
      if (deps->exit) deps->exit();
      co_return TrayActionOutcome::done;
    case K::setStart:
      // The action names a target state, but the port can only toggle, so the current state is
      // compared first. With value = true while already started, a blind toggle would stop it;
      // here it ends as noop.
      if (deps->isStart && action.value == deps->isStart()) co_return TrayActionOutcome::noop;
      if (deps->toggleStart) deps->toggleStart();
      co_return TrayActionOutcome::done;
    case K::setTun:
      // The authorization prompt may need the window.
      if (action.value && !co_await isVisibleCapped(deps)) co_await showWindowCapped(deps);
      // Read after the awaits above, since the state may have changed while the window was being
      // shown.
      if (deps->tunEnabled && action.value == deps->tunEnabled()) co_return TrayActionOutcome::noop;
      if (deps->toggleTun) deps->toggleTun();
      co_return TrayActionOutcome::done;
    case K::setAutoLaunch:
      if (deps->autoLaunchEnabled && action.value == deps->autoLaunchEnabled())
        co_return TrayActionOutcome::noop;
      if (deps->toggleAutoLaunch) deps->toggleAutoLaunch();
      co_return TrayActionOutcome::done;
    case K::openLink:
      if (co_await openInBrowserLogged(deps, action.url)) co_return TrayActionOutcome::done;
      co_return co_await clipboardFallback(deps, action.url, localizedMessage(QStringLiteral("the web page"), QStringLiteral("trayWhatPage")));
    case K::support: co_return co_await support(deps);
    case K::shop: co_return co_await shop(deps);
  }
  // Reached only if `kind` holds a value that none of the cases names.
  co_return TrayActionOutcome::failed;
}

}  // namespace

// Without showWindow the answer is false; without a visibility probe the finished call counts as
// shown. Exceptions from showWindow are not caught here but left to the cap in showWindowCapped.
QCoro::Task<bool> showWindowAndConfirm(std::shared_ptr<TrayActionDeps> deps) {
  if (!deps->showWindow) co_return false;
  co_await deps->showWindow();
  if (!deps->isWindowVisible) co_return true;
  const Budget budget = Budget::fromNow(1000ms, clockOf(*deps));
  bool logged = false;
  // Five probes of 250 ms would exceed the 1000 ms budget, so both limits matter. If probes hang,
  // they start at about 0, 290, 580 and 870 ms, and the fourth gets only the remaining 130 ms.
  // Quick "hidden" answers use up the five probes much sooner.
  for (int probe = 0; probe < 5 && !budget.expired(); ++probe) {
    auto answer = co_await withBudget(deps->isWindowVisible(), budget.capped(250ms), {});
    if (answer.ok() && *answer.value) co_return true;
    // Only the first failure is logged, so one hanging window service does not write five equal
    // lines.
    if (!answer.ok() && !logged) {
      logged = true;
      warn(QStringLiteral("[tray-action] isVisible probe failed (treating as hidden): ") +
           (answer.timedOut() ? QStringLiteral("isVisible probe hung") : answer.errorMessage));
    }
    if (budget.expired()) break;
    co_await clockOf(*deps).sleep(std::min<std::chrono::milliseconds>(40ms, budget.remaining()));
  }
  co_return false;
}

// The 1 s probe budget starts only after showWindow has returned, so this outer cap is what bounds
// a showWindow call that hangs.
QCoro::Task<bool> showWindowCapped(std::shared_ptr<TrayActionDeps> deps) {
  auto shown = co_await withBudget(showWindowAndConfirm(deps), 3000ms, {}, clockOf(*deps));
  if (shown.ok()) co_return *shown.value;
  warn(QStringLiteral("[tray-action] show window failed (continuing): ") +
       (shown.timedOut() ? QStringLiteral("showWindow exceeded the cap") : shown.errorMessage));
  co_return false;
}

QCoro::Task<TrayActionOutcome> clipboardFallback(std::shared_ptr<TrayActionDeps> deps, QString url,
                                                 QString what) {
  // Copying comes first because the message depends on it: either it says the address can be
  // pasted, or it spells the address out.
  bool copied = false;
  try {
    copied = deps->copyToClipboard && deps->copyToClipboard(url);
  } catch (...) {
    warn(QStringLiteral("[tray-action] clipboard fallback threw url=%1: ").arg(url) +
         describeException(std::current_exception()));
  }
  if (!copied) appLog(QStringLiteral("[tray-action] clipboard fallback did not copy url=") + url);
  const QString message = copied
          ? localizedMessage(QStringLiteral("Could not open %1; the address was copied to the clipboard, paste it into your browser to open it"),
                             QStringLiteral("trayOpenFailedCopied"))
                .arg(what)
          : localizedMessage(QStringLiteral("Could not open %1; please visit it in your browser: %2"),
                             QStringLiteral("trayOpenFailedManual"))
                .arg(what, url);
  // The message needs a window to appear in, so the window is shown before notify. A hidden window
  // is only logged, and notify is still tried.
  if (!co_await showWindowCapped(deps))
    warn(QStringLiteral("[tray-action] %1 fallback message could not be shown (the window is not visible) url=%2")
             .arg(what, url));
  try {
    if (deps->notify) deps->notify(message);
  } catch (...) {
    warn(QStringLiteral("[tray-action] notify failed: ") + describeException(std::current_exception()));
  }
  // The outcome follows the copy, not the message: a copied address counts as fellBack even if
  // notify threw.
  co_return copied ? TrayActionOutcome::fellBack : TrayActionOutcome::failed;
}

QCoro::Task<TrayActionOutcome> runTrayAction(TrayAction action, std::shared_ptr<TrayActionDeps> deps) {
  try {
    // The await inside the try is essential: returning the inner task unawaited would let its
    // exception pass this handler. `action` is copied into runCase, so it can still be named in
    // the log below.
    co_return co_await runCase(action, deps);
  } catch (...) {
    warn(QStringLiteral("[tray-action] %1 failed: ").arg(action.toText()) +
         describeException(std::current_exception()));
    co_return TrayActionOutcome::failed;
  }
}

}  // namespace quorvex
