#pragma once
// The trusted Wi-Fi page: what the pause does, the current network as the
// sampler last read it (mark or unmark it), a name added by hand, and the
// list with its delete buttons. The page never publishes a name itself:
// only the sampler's `publishConfirmed` after a fresh read that still
// matches what the user saw.
//
//   shell.pushSubPage(new TrustedWifiPage(state, derived, sampler));
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

#include "state/state_holder.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvex {

class DerivedState;
class PageMessageBar;
struct SsidPeekResult;
struct TrustedWifiSamplerSnapshot;
class StateContainer;
class TrustedWifiReads;

inline constexpr int kTrustedWifiMax = 16;
inline constexpr int kTrustedWifiNameMax = 32;

// The text of a snapshot's reason code.
QString describeSampleReason(const QString& reason);
// The label beside a trusted current name; `warning` for the unconfirmed clear.
struct TrustedStatusLabel {
  QString text;
  bool warning = false;
  bool operator==(const TrustedStatusLabel&) const = default;
};
TrustedStatusLabel trustedStatusLabel(bool isCurrent, bool started, bool suspended, bool unconfirmed);
// Why a name may not be added to the list (its message), or none.
std::optional<QString> trustedAddRefusal(const QStringList& list, const QString& name);

class TrustedWifiPage : public PageScaffold {
  Q_OBJECT
 public:
  // `sampler` outlives the page.
  TrustedWifiPage(StateContainer& state, DerivedState& derived, TrustedWifiReads& sampler, QWidget* parent = nullptr);
  ~TrustedWifiPage() override;

  bool addTrustedName(const QString& name);
  void removeTrustedName(const QString& name);
  void manualAdd();
  QCoro::Task<> refreshNetwork();
  QCoro::Task<> addCurrentNetwork();

  bool busy() const { return busy_; }
  QString messageText() const;
  QLineEdit* manualInput() const { return input_; }
  QString currentNetworkText() const;
  QString currentStatusText() const;
  QPushButton* currentAction() const { return action_; }
  QLabel* listTitle() const { return listTitle_; }

 private:
  void rebuildCurrent();
  void rebuildList();
  void setBusy(bool busy);
  void say(const QString& text);
  void log(const QString& text) const;

  StateContainer& state_;
  DerivedState& derived_;
  TrustedWifiReads& sampler_;
  // The snapshot last shown (the add-current check compares with it).
  struct Shown {
    bool ok = false;
    std::optional<QString> ssid;
    qint64 id = 0;
    QString reason;
  };
  void takeSnapshot(const TrustedWifiSamplerSnapshot& snapshot);
  Shown shown_;
  bool busy_ = false;
  PageMessageBar* bar_ = nullptr;
  QLabel* networkIcon_ = nullptr;
  QLabel* networkText_ = nullptr;
  QLabel* networkStatus_ = nullptr;
  QPushButton* action_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* listTitle_ = nullptr;
  QWidget* listBody_ = nullptr;
  QVBoxLayout* listBox_ = nullptr;
  QList<ListenHandle> watches_;
};

// The dashboard's card while a trusted network pauses the system proxy.
class TrustedNetworkStatusCard : public QWidget {
  Q_OBJECT
 public:
  // `openDiagnosis` may be empty: the unconfirmed form then offers no
  // "查看诊断".
  TrustedNetworkStatusCard(std::function<void()> openTrustedWifi, std::function<void()> openDiagnosis,
                           QWidget* parent = nullptr);
  // The confirmed name (empty when none) and whether the clear went unconfirmed.
  Q_INVOKABLE void setInputs(const QString& name, bool unconfirmed);
  QString headline() const;
  QString body() const;
  QPushButton* manageButton() const { return manage_; }
  QPushButton* diagnosisButton() const { return diagnosis_; }

 private:
  std::function<void()> openDiagnosis_;
  QLabel* icon_;
  QLabel* headline_;
  QLabel* body_;
  QPushButton* manage_;
  QPushButton* diagnosis_ = nullptr;
  QWidget* frame_;
};

}  // namespace quorvex
