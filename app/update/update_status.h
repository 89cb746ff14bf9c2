#pragma once
// The app update's state as the client shows it: whether a check runs and
// whether a newer build was found or is ready; the update check reports
// here, the account screens read it.
//
//   auto& status = context.service<UpdateStatus>();
//   status.setUpdateCheckBusy(true);  ...  status.setFound(false, true);
#include <QProperty>
#include <QString>

namespace quorvex {

// What the update check found, as the account screens show it.
struct UpdateState {
  bool checking = false;
  bool downloaded = false;
  bool available = false;
  // A check has answered in this process (no update, a lagging replica or
  // an offer): only then may the screens say the build is the latest.
  bool checked = false;
  bool operator==(const UpdateState&) const = default;
};

// The update state with the manual check's busy count; one per context.
class UpdateStatus {
 public:
  QBindable<UpdateState> bindableState() { return &state_; }
  UpdateState state() const { return state_.value(); }
  // The update service reports what it found here.
  void setFound(bool downloaded, bool available);
  // A check answered.
  void setChecked();
  // +1 when a check starts, -1 when it ends (never below 0); checking is
  // republished only when it changes.
  void setUpdateCheckBusy(bool started);

 private:
  int busy_ = 0;
  QProperty<UpdateState> state_;
};

// An update offer is mandatory when its kind reads "required".
bool isMandatoryUpdateKind(const QString& kind);

}  // namespace quorvex
