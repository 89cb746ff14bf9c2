#pragma once
// The "使用系统 DNS" row: the switch with its on/off subtitle, a small
// spinner in place of the switch while a change runs (so none other can
// start), and the change itself through runSystemDnsSwitch, which rebuilds
// the managed profile the row holds (a download when no raw copy is kept).
//
//   column->addWidget(new SystemDnsRow(context.service<SubscriptionService>()));
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apply/security_policy.h"
#include "foundation/port_audit.h"
#include "profiles/managed_profile_rebuild.h"
#include "ui_common/views/coalesced_call.h"

namespace quorvex {

class ListItem;
class SpinnerView;

// What a test may put in place; an empty member keeps its default: the
// stored preference, the dialog over the row and the app-wide toast.
struct SystemDnsPorts {
  std::function<QCoro::Task<bool>()> readStripDnsRescue;
  std::function<QCoro::Task<bool>(bool)> writeStripDnsRescue;
  std::function<QCoro::Task<bool>()> confirm;
  std::function<void(const QString& text, std::chrono::milliseconds duration)> showMessage;
};

class SystemDnsRow : public QWidget {
  Q_OBJECT
 public:
  explicit SystemDnsRow(ManagedProfileRebuild& profile, SystemDnsPorts ports = {}, QWidget* parent = nullptr);
  // The page is no longer shown: a running change touches nothing here.
  ~SystemDnsRow() override;

  ListItem* item() const { return item_; }
  SpinnerView* spinner() const { return spinner_; }
  const SystemDnsSwitchPage& state() const { return *page_; }
  // Shows the page state: value, subtitle and busy.
  void sync();
  // The same on the loop's next turn; several requests show it once.
  void scheduleSync();

 private:
  void requestChange(bool enable);

  std::shared_ptr<SystemDnsSwitchPage> page_;
  ListItem* item_;
  SpinnerView* spinner_;
  CoalescedCall syncLater_{this, [this] { sync(); }};
};

// The row as other pages show it (the diagnosis page's system-DNS card),
// built by the settings composition.
struct SystemDnsRowFactory {
  using InstalledByComposition = void;
  std::function<QWidget*()> build;
  QV_PORTS(build)
};

}  // namespace quorvex
