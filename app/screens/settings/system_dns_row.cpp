/*
 * Shows the system DNS switch and runs the changes it asks for. What the row displays is derived
 * from a shared page state by sync; a tap does not set the display directly. The constructor fills
 * that state with the calls a change needs, wraps four of them so that each queues a refresh, and
 * then starts reading the stored value. A tap goes through requestChange and runChange to
 * runSystemDnsSwitch. The coroutines share ownership of the state and hold the row weakly, so a
 * change can finish after the row is gone.
 */
#include "screens/settings/system_dns_row.h"

#include <QLabel>
#include <QVBoxLayout>

#include "config_build/build_preferences.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/settings/system_dns_dialog.h"
#include "shell/exit/safe_exit_page.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

namespace {

QString subtitleFor(bool on) {
  return on ? localizedMessage(QStringLiteral("On · for campus, company and managed networks"),
                               QStringLiteral("sysDnsRowOn"))
            : localizedMessage(QStringLiteral("Turn on only when no node connects on a campus or company network"),
                               QStringLiteral("sysDnsRowOff"));
}

// The page state changes only between the calls the switch makes, so each
// call first has the row show the state it finds.
template <class R, class... A>
std::function<R(A...)> syncingFirst(QPointer<SystemDnsRow> row, std::function<R(A...)> call) {
  // The refresh is queued, so it shows the state as it stands on the next loop turn. The wrapped
  // call goes ahead even when the row is gone. It must not be empty, which is why the constructor
  // fills in the defaults before wrapping.
  return [row, call](A... args) -> R {
    if (row) row->scheduleSync();
    return call(std::move(args)...);
  };
}

// The arguments are taken by value so that they live in the coroutine's frame while the read is
// pending.
QCoro::Task<> loadValue(QPointer<SystemDnsRow> row, std::shared_ptr<SystemDnsSwitchPage> page,
                        std::function<QCoro::Task<bool>()> read) {
  try {
    auto reading = read();
    const bool stored = co_await std::move(reading);
    // A change made meanwhile wins over what was read before it.
    if (!page->shown || page->value || page->busy) co_return;
    page->value = stored;
    if (row) row->scheduleSync();
  } catch (...) {
    // Nobody awaits this task, so the error ends here. The value stays unset, which sync shows as
    // off.
    appLog(QStringLiteral("[SystemDnsRow] reading client_strip_dns_rescue failed: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<> runChange(QPointer<SystemDnsRow> row, std::shared_ptr<SystemDnsSwitchPage> page, bool enable) {
  try {
    auto running = runSystemDnsSwitch(page, enable);
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[SystemDnsRow] system DNS switch failed: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  // Reached after success and after failure, so the spinner and the switch settle on whatever
  // state the change left.
  if (row) row->scheduleSync();
}

}  // namespace

SystemDnsRow::SystemDnsRow(ManagedProfileRebuild& profile, SystemDnsPorts ports, QWidget* parent)
    : QWidget(parent), page_(std::make_shared<SystemDnsSwitchPage>()) {
  setObjectName(QStringLiteral("systemDnsRow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  spinner_ = new SpinnerView(20);
  spinner_->setObjectName(QStringLiteral("systemDnsSpinner"));
  spinner_->hide();
  item_ = new ListItem(ListItem::Spec{
      .title = localizedMessage(QStringLiteral("Use system DNS"), QStringLiteral("sysDnsRowTitle")),
      .subtitle = subtitleFor(false),
      .trailing = spinner_,
  });
  column->addWidget(item_);

  QPointer<SystemDnsRow> self(this);
  SystemDnsSwitchPage& p = *page_;
  // A bare pointer goes into the shared state. The profile object must therefore outlive a running
  // change, which can last longer than the row.
  ManagedProfileRebuild* managed = &profile;
  p.rebuildFromRawCopy = [managed](ApplyObserver observer) { return managed->reapplyManagedProfile(std::move(observer)); };
  // The observer is dropped here: the fetch takes none, so it reports no steps through it.
  p.refetchSubscription = [managed](ApplyObserver) { return managed->fetchSubscriptionError(); };
  if (ports.writeStripDnsRescue) p.writeStripDnsRescue = std::move(ports.writeStripDnsRescue);
  else
    p.writeStripDnsRescue = [](bool v) -> QCoro::Task<bool> {
      auto writing = writeStripDnsRescue(v);
      co_return co_await std::move(writing);
    };
  // The row is looked up when the question is asked; if it is gone by then, the dialog gets a null
  // context.
  p.confirm = ports.confirm ? std::move(ports.confirm) : [self]() -> QCoro::Task<bool> {
    return confirmSystemDns(QPointer<QWidget>(self.data()));
  };
  p.showMessage = ports.showMessage ? std::move(ports.showMessage)
                                    : [](const QString& text, std::chrono::milliseconds duration) {
                                        showToast(text, std::nullopt, false, duration);
                                      };
  // Wrapping comes after the defaults are chosen, so calls supplied through the ports refresh the
  // row too. confirm stays unwrapped.
  p.writeStripDnsRescue = syncingFirst(self, std::move(p.writeStripDnsRescue));
  p.rebuildFromRawCopy = syncingFirst(self, std::move(p.rebuildFromRawCopy));
  p.refetchSubscription = syncingFirst(self, std::move(p.refetchSubscription));
  p.showMessage = syncingFirst(self, std::move(p.showMessage));

  auto read = ports.readStripDnsRescue ? std::move(ports.readStripDnsRescue) : [] { return readStripDnsRescue(); };
  // Gives the row a working switch, shown as off, before the stored value is known. A tap before
  // the read ends is respected by the check in loadValue.
  sync();
  loadValue(self, page_, std::move(read));
}

// The state can outlive the row, so this flag tells the coroutines still holding it that the row
// has gone.
SystemDnsRow::~SystemDnsRow() { page_->shown = false; }

void SystemDnsRow::sync() {
  const SystemDnsSwitchPage& p = *page_;
  const bool on = p.value.value_or(false);
  item_->subtitleLabel()->setText(subtitleFor(on));
  spinner_->setVisible(p.busy);
  if (p.busy) {
    // Takes the switch away while a change runs; the spinner stands in its place.
    item_->setAction(std::monostate{});
    return;
  }
  QPointer<SystemDnsRow> self(this);
  // The toggle is set anew from the page state on each idle sync. If the user flips it on and the
  // value is still off after the change, it goes back to off.
  item_->setAction(SwitchToggle{on, [self](bool enable) {
                                  if (self) self->requestChange(enable);
                                }});
}

void SystemDnsRow::scheduleSync() {
  // Never inside the switch's own click: showing the state rebuilds it.
  syncLater_.request();
}

void SystemDnsRow::requestChange(bool enable) {
  // Syncs are queued, so the old switch can still be on screen for a moment after a change has
  // begun. A tap in that gap is dropped here.
  if (page_->busy) return;
  // Runs on by itself; the page state it shares outlives the row.
  runChange(QPointer<SystemDnsRow>(this), page_, enable);
}

}  // namespace quorvex
