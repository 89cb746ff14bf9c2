/*
 * Runs the life of the chat page through callbacks joined from outside, and prepares the contact
 * fallback. The first `showOverlay` inserts the page and later ones only rebuild it; `hideOverlay`
 * keeps the page but starts the idle timer, which ends in `dispose`. `entry_` records whether a
 * page exists, and `openChat` turns to the browser when inserting it throws. The contact functions
 * stand apart: one builds the address list, the other picks the notice for it.
 */
#include "support/support_services.h"

#include <QFile>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

void warn(const QString& line) { appLog(line, LogLevel::warning); }

}  // namespace

SupportChatManager::SupportChatManager() = default;
SupportChatManager::~SupportChatManager() = default;

QCoro::Task<bool> SupportChatManager::openChat() {
  // The in-window chat of the realtime host needs a web view; the page
  // below explains that and offers the browser.
  if (!surface.insert) co_return false;
  // Carries the outcome out of the handler, because a coroutine may not await inside a catch
  // block.
  bool shown = false;
  try {
    showOverlay();
    shown = true;
  } catch (...) {
    warn(QStringLiteral("[CustomerService] Failed to open overlay: ") + describeException(std::current_exception()));
  }
  if (shown) co_return true;
  co_return co_await openServiceSiteInBrowser();
}

// A missing `openSite` counts as not opened and is logged the same way.
QCoro::Task<bool> SupportChatManager::openServiceSiteInBrowser() {
  bool opened = false;
  if (openSite) {
    QCoro::Task<bool> opening = openSite();
    opened = co_await std::move(opening);
  }
  if (!opened) warn(QStringLiteral("[CustomerService] external browser launch returned false"));
  co_return opened;
}

void SupportChatManager::showOverlay() {
  if (disposing) {
    appLog(QStringLiteral("[chat-overlay] show during a dispose ignored"));
    return;
  }
  // Without this, the countdown begun by an earlier hide would remove the page while it is in
  // view.
  if (idle_) idle_->stop();
  visible = true;
  if (!entry_) {
    // Set before the call, so a nested show during the insert rebuilds and does not insert twice.
    // A throw takes both flags back, and the next show inserts again.
    entry_ = true;
    try {
      if (surface.insert) surface.insert();
    } catch (...) {
      entry_ = false;
      visible = false;
      throw;
    }
    return;
  }
  if (surface.rebuild) surface.rebuild();
}

// `visible` goes down before the rebuild, since the page follows it. The timer is created at the
// first hide, on the clock set then, and reused; each hide starts it again.
void SupportChatManager::hideOverlay() {
  visible = false;
  if (entry_ && surface.rebuild) surface.rebuild();
  if (!idle_) {
    idle_ = (clock ? *clock : appClock()).createTimer();
    idle_->setCallback([this] { dispose(); });
  }
  idle_->start(kIdleDispose);
}

void SupportChatManager::dispose() {
  if (idle_) idle_->stop();
  // Raised while the page is removed, so a show called from within the removal is ignored.
  disposing = true;
  try {
    if (entry_ && surface.remove) surface.remove();
  } catch (...) {
    warn(QStringLiteral("[chat-overlay] removing the page failed: ") + describeException(std::current_exception()));
  }
  // Cleared even when the removal threw, so the next show inserts a new page. The temporary files
  // are deleted only after the page has been told to go.
  entry_ = false;
  visible = false;
  for (const QString& file : std::as_const(temporaryFiles)) QFile::remove(file);
  temporaryFiles.clear();
  disposing = false;
}

bool SupportChatManager::idleTimerActive() const { return idle_ && idle_->isActive(); }

void openCustomerServiceChat(SupportChatManager& manager) {
  QCoro::Task<bool> opening = manager.openChat();
  Q_UNUSED(opening);
}

WarmRestoreOutcome restoreWarmSupport(const QString& entry) {
  Q_UNUSED(entry);
  // The realtime host needs a web view this desktop does not have.
  return WarmRestoreOutcome::platformIneligible;
}

// Addresses are compared after trimming and with case: primary "a ", sites "b" and "a", chat page
// "b" give "a", "b".
QStringList contactAddresses(const QString& primary, const QStringList& webSites, const QString& chatPage) {
  QStringList out;
  auto add = [&out](const QString& address) {
    const QString trimmed = address.trimmed();
    if (!trimmed.isEmpty() && !out.contains(trimmed)) out << trimmed;
  };
  add(primary);
  for (const QString& site : webSites) add(site);
  add(chatPage);
  return out;
}

// None or one address gives the manual notice, whatever `copied` says. From two on, a failed copy
// names the first address; after a successful copy, two or three addresses also name the first,
// while four or more give only their number.
QString contactFallbackText(const QStringList& addresses, bool copied) {
  // `value(0)` gives an empty text for an empty list, where indexing would be out of range.
  const QString first = addresses.value(0);
  if (addresses.size() < 2)
    return localizedMessage("Could not open the browser; please visit the website manually to contact support",
                            "supportFallbackOne");
  if (!copied)
    return localizedMessage("Support cannot be opened right now and copying failed too; please open manually:\n{x}",
                            "supportFallbackNotCopied", {first});
  if (addresses.size() <= 3)
    return localizedMessage("Support cannot be opened right now; the support address was copied to the clipboard:\n{x}",
                            "supportFallbackCopied", {first});
  return localizedMessage(
      "Support cannot be opened right now; the website and backup support addresses ({x} in all) were copied to the "
      "clipboard; try them one by one in the browser",
      "supportFallbackCopiedMany", {QString::number(addresses.size())});
}

}  // namespace quorvex
