#pragma once
// The user's folders as the desktop defines them. This is the one place that
// reads the XDG variables; everything else asks AppPaths, which caches these
// answers for the process.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace quorvex {

class UserFolders {
 public:
  virtual ~UserFolders() = default;

  // The name of the client's own folder under the data and cache directories.
  static QString applicationFolderName() { return QStringLiteral("Quorvex"); }

  // $XDG_DATA_HOME/Quorvex (or ~/.local/share/Quorvex), created with mode
  // 0700 when missing. Throws std::runtime_error when no home is known or
  // the folder cannot be created.
  virtual QCoro::Task<QString> applicationSupport();
  // TMPDIR, or "/tmp" when it is unset or empty.
  virtual QCoro::Task<QString> temporary();
  // First line of `xdg-user-dir DOWNLOAD`; none when the tool is missing,
  // fails or prints nothing.
  virtual QCoro::Task<std::optional<QString>> downloads();
  // $XDG_CACHE_HOME/Quorvex (or ~/.cache/Quorvex), created when missing.
  virtual QCoro::Task<QString> applicationCache();
};

}  // namespace quorvex
