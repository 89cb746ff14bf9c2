#pragma once
// "Microsoft 商店兼容": whether store apps are exempted from the loopback
// block, and the system's fix on request. Only Windows has the exemption;
// this client's probe answers "probeUnavailable" and its fix
// "notApplicable", so the row says so. No Linux page lists it.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "models/enums/tun_proxy_enums.h"
#include "ui_common/rows/list_item.h"

namespace quorvex {

class PageMessageBar;

struct UwpCompatPorts {
  // Unset: this platform's answers.
  std::function<QCoro::Task<UwpLoopbackStatus>()> probe;
  std::function<QCoro::Task<UwpApplyOutcome>()> fix;
};

// One fix at a time: a second caller while one runs gets the same result.
class UwpLoopbackFix {
 public:
  explicit UwpLoopbackFix(std::function<QCoro::Task<UwpApplyOutcome>()> run);
  SharedTask<UwpApplyOutcome> request();
  bool running() const { return pending_.has_value(); }

 private:
  static QCoro::Task<> drive(std::weak_ptr<UwpLoopbackFix*> self, std::function<QCoro::Task<UwpApplyOutcome>()> run,
                             Completer<UwpApplyOutcome> done);
  std::function<QCoro::Task<UwpApplyOutcome>()> run_;
  std::optional<SharedTask<UwpApplyOutcome>> pending_;
  std::shared_ptr<UwpLoopbackFix*> self_ = std::make_shared<UwpLoopbackFix*>(this);
};

// The subtitle for a status; none: still checking.
QString uwpCompatSubtitle(std::optional<UwpLoopbackStatus> status);
// The notice after a fix that did not take effect; none for `applied`,
// which opens the help instead.
std::optional<QString> uwpFixNotice(UwpApplyOutcome outcome);

class UwpCompatRow : public ListItem {
  Q_OBJECT
 public:
  UwpCompatRow(UwpCompatPorts ports, QPointer<PageMessageBar> bar, QWidget* parent = nullptr);
  std::optional<UwpLoopbackStatus> status() const { return status_; }
  bool busy() const { return busy_; }
  QCoro::Task<> runFix();
  QCoro::Task<> refreshStatus();

 private:
  void render();
  UwpCompatPorts ports_;
  std::shared_ptr<UwpLoopbackFix> fix_;
  QPointer<PageMessageBar> bar_;
  std::optional<UwpLoopbackStatus> status_;
  bool busy_ = false;
};

}  // namespace quorvex
