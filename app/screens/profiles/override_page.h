#pragma once
// The override page of one profile: how its configuration is overridden
// (standard: the user's added rules; script: a stored script, which the
// client never runs) and the preview of the configuration an apply would
// hand to the core. A change of the profile is written through the
// profile list and awaited; a failed write puts the list back.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"
#include "models/profile.h"
#include "state/state_holder.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/views/coalesced_call.h"

class QVBoxLayout;

namespace quorvex {

class StateContainer;

struct OverridePagePorts {
  // Stores the changed profile (list and row); throws the write's error.
  std::function<QCoro::Task<void>(Profile)> storeProfile;
  // The standard mode's section for the profile: its added rules.
  std::function<QWidget*(qint64 profileId)> standardSection;
  std::function<void()> openScripts;
  // The configuration text an apply would build for the profile; throws.
  std::function<QCoro::Task<QString>(qint64 profileId)> previewText;
  std::function<void(QWidget*)> pushPage;
  // Called once when the page goes: the profile is applied again.
  std::function<void()> applyAfterLeave;
  std::function<void(QString)> showToast;
  QV_PORTS(storeProfile, standardSection, openScripts, previewText, pushPage, applyAfterLeave, showToast)
};

// The label, or the id when the label is blank.
QString previewTitle(const Profile& profile);

// Opens the read-only YAML editor on the profile's preview; a failure is a
// toast and opens nothing.
QCoro::Task<void> openConfigPreview(Profile profile, std::function<QCoro::Task<QString>(qint64)> previewText,
                                    std::function<void(QWidget*)> pushPage, std::function<void(QString)> showToast);

class OverridePage : public PageScaffold {
  Q_OBJECT
 public:
  OverridePage(StateContainer& state, qint64 profileId, OverridePagePorts ports, QWidget* parent = nullptr);
  ~OverridePage() override;

  std::optional<Profile> profile() const;
  QCoro::Task<void> chooseMode(OverwriteType mode);
  QCoro::Task<void> chooseScript(qint64 scriptId);
  QCoro::Task<void> preview();
  // The chips by mode name and the script rows by id (for the tests).
  QWidget* chip(OverwriteType mode) const;
  QList<QWidget*> scriptRows() const;
  QWidget* content() const { return content_; }

 private:
  QCoro::Task<void> change(std::function<void(Profile&)> edit);
  void rebuild();

  StateContainer& state_;
  qint64 profileId_;
  OverridePagePorts ports_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
  QHash<int, QPointer<QWidget>> chips_;
  QList<QPointer<QWidget>> scriptRows_;
  QList<ListenHandle> watches_;
  CoalescedCall rebuildLater_{this, [this] { rebuild(); }};
};

}  // namespace quorvex
