#pragma once
// The update dialog: one offered build with its changelog and size, and the
// way to its download page in the browser (this desktop installs nothing by
// itself). It follows the update controller: once the build is withdrawn it
// turns expired and offers only to close or to check again. A required
// update has no skip and no "later", and neither Escape, back nor the
// barrier closes it until it expired.
//
//   auto result = co_await showUpdateDialog(&updates, info, false, [] { recheck(); });
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QProperty>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/enums/service_enums.h"
#include "ui_common/dialogs/dialog_route.h"
#include "update/update_check.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvex {

// The forms this desktop reaches: the information and, once expired, the
// closing one (there is no in-app download).
enum class UpdateDialogPhase { info, ready };

// "发现新版本 2.4.1+241"; no "+<code>" for a code below 1.
QString updateDialogTitle(const UpdateInfo& info);
// The changelog's lines, each trimmed.
QStringList changelogLines(const QString& changelog);
// The address shown when the page did not open: the fallback page, else
// the package's own address, whichever the controller would open first;
// none when neither.
QString updateDownloadAddress(const UpdateInfo& info, const UpdateController& controller);

class UpdateDialog : public DialogCard {
  Q_OBJECT
 public:
  UpdateDialog(DialogRoute& route, UpdateController& controller, UpdateInfo offer, bool openedFromCache);

  const UpdateInfo& offer() const { return offer_; }
  UpdateDialogPhase phase() const { return phase_; }
  bool promptExpired() const { return promptExpired_; }
  const QString& errorMessage() const { return errorMessage_; }
  bool required() const;
  // False while a required offer has not expired: back and Escape then
  // leave it open.
  bool dialogCanPop() const;
  // The action buttons' labels, left to right (the last is the primary).
  QStringList buttonLabels() const;
  QPushButton* button(const QString& label) const;

  // Maps the controller onto the dialog: a withdrawn build turns it expired.
  void syncFromService();
  // Expired for good; the warning is logged the first time only.
  void markPromptExpired(const QString& reason);
  // Opens the download page; when it did not open, says so (a second
  // failure adds its line again). True when it opened.
  QCoro::Task<bool> openDownloadPage();
  // Opens the page and, unless the update is required, closes.
  QCoro::Task<> openDownloadPageAndClose();
  // Closes with no value; with `skip` this version is not offered again in
  // this process.
  void closeUpdateDialog(bool skip);

 private:
  void rebuild();
  void rebuildContent();
  void rebuildButtons();

  QPointer<DialogRoute> route_;
  UpdateController& controller_;
  UpdateInfo offer_;
  bool openedFromCache_;
  UpdateDialogPhase phase_ = UpdateDialogPhase::info;
  bool promptExpired_ = false;
  QString errorMessage_;
  QScrollArea* scroll_;
  QWidget* body_;
  QVBoxLayout* column_;
  QList<QPushButton*> buttons_;
  QPropertyNotifier watch_;
};

// The update dialog over the window, unless another one stands (it is not
// stacked); the version's dialog mark is released when it closes, and
// `recheck` runs when the user asks to check again. None: closed without
// a value.
QCoro::Task<std::optional<UpdateDialogResult>> showUpdateDialog(UpdateController* controller, UpdateInfo info,
                                                                bool openedFromCache, std::function<void()> recheck,
                                                                QPointer<QWidget> context = nullptr);
// The update dialog standing over the window, if any.
UpdateDialog* openUpdateDialog(QWidget* window = nullptr);

// The manual check's screen half: a tip for no update ("当前已是最新版本")
// and for a lagging service ("未发现更新的版本"), the dialog for an offer
// (not stacked on one of the same build). A failed check is thrown for the
// caller's guard.
QCoro::Task<> checkForUpdatesAndTell(UpdateController* controller, std::function<void()> recheck);

}  // namespace quorvex
