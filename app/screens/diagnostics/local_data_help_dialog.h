#pragma once
// The help for a start that failed on local data: the two folders with
// their paths ("<未识别>" when unknown), what to try, and the actions that
// fit the kind. Opening a folder, copying the path and the download are
// the caller's; an action whose path is unknown is disabled.
//
//   co_await showLocalDataHelpDialog(window, LocalRescueHelpReason::localDataWriteFailure,
//                                    {installDir, dataDir}, actions);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "models/enums/screen_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

class DialogRoute;

struct LocalDataFolders {
  QString installation;
  QString data;
};

struct LocalDataHelpActions {
  std::function<void(QString path)> openFolder;
  // True when the path reached the clipboard.
  std::function<bool(QString path)> copyPath;
  std::function<void(QString text, int ms)> notice;
  std::function<void()> downloadInstaller;
  QV_PORTS(openFolder, copyPath, notice, downloadInstaller)
};

QWidget* buildLocalDataHelpDialog(DialogRoute& route, LocalRescueHelpReason kind, LocalDataFolders folders,
                                  LocalDataHelpActions actions);
QCoro::Task<> showLocalDataHelpDialog(QPointer<QWidget> context, LocalRescueHelpReason kind, LocalDataFolders folders,
                                      LocalDataHelpActions actions);

}  // namespace quorvex
