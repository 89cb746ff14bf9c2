#pragma once
// Whether the installed core may create the TUN interface, and the one-time
// authorization that makes it so. The core counts as authorized when it is a
// root:root regular file with mode 0755 whose file capabilities hold
// cap_net_admin and cap_net_bind_service, permitted and effective; this is
// read with lstat and getxattr, never from a program's output.
//
// The authorization runs the helper program through the system's
// authorization agent (pkexec), which asks for the password. Before that the
// ownership chain of the helper is checked (every folder root's and writable
// by nobody else, the helper root:root 0755 with one link), and at most one
// agent process exists at a time in the whole client.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "foundation/process/running_process.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class UnsupportedBrandError : public std::invalid_argument {
 public:
  explicit UnsupportedBrandError(QString value);
  QString name() const { return QStringLiteral("brand"); }
  const QString& invalidValue() const { return value_; }

 private:
  QString value_;
};

struct CorePaths {
  QString productFolder;     // /usr/share/<brand>
  QString expectedCorePath;  // /usr/share/<brand>/<brand>Core
  QString helperPath;        // /usr/share/<brand>/<brand>TunAuthorize
  QStringList trustList;     // every folder from "/" down, then the helper

  // The brand word is "Quorvex" or "Ostravel"; anything else throws
  // UnsupportedBrandError. `share` replaces "/usr/share" in tests.
  static CorePaths forBrand(const QString& brand,
                            const QString& share = QStringLiteral("/usr/share"));
};

class PermissionProbeError : public std::runtime_error {
 public:
  PermissionProbeError(QString path, QString reason);
  const QString& path() const { return path_; }
  const QString& reason() const { return reason_; }
  // "Linux permission probe path=<path> reason=<reason>"
  QString text() const;

 private:
  QString path_;
  QString reason_;
};

// A start the authorizer refused; the bounded runner logs it at info level.
class DispatchRefusal : public ProcessStartRefused {
 public:
  DispatchRefusal(LinuxDispatchRefusal reason, std::optional<QString> activeFlight);
  LinuxDispatchRefusal reason() const { return reason_; }
  const std::optional<QString>& activeFlight() const { return activeFlight_; }
  // "Linux authorization refused reason=<reason> activeFlight=<id or none>"
  QString text() const;

 private:
  LinuxDispatchRefusal reason_;
  std::optional<QString> activeFlight_;
};

struct CoreAuthorizationProbeResult {
  TunAuthorizationResult result = TunAuthorizationResult::unknown;
  LinuxCoreAuthorizationProbeVia via = LinuxCoreAuthorizationProbeVia::stat;
  bool operator==(const CoreAuthorizationProbeResult&) const = default;
};

// Owner, mode and capabilities of the core by system calls. Throws
// PermissionProbeError when they cannot be read (a missing file included).
bool checkCoreAuthorized(const QString& corePath);

// Never fails; logs "[tun-auth] probe source=... result=... via=...".
CoreAuthorizationProbeResult probeCoreAuthorization(const QString& source, const QString& corePath);

// False inside an AppImage (APPDIR set and not empty); else whether the core
// beside the client is the installed one.
bool isSupportedLocation(const QString& corePath, const std::optional<QString>& appDir,
                         const CorePaths& paths);

// One entry of the trust check, read with lstat.
struct TrustEntry {
  QString path;
  bool exists = false;
  uint uid = 0;
  uint gid = 0;
  uint mode = 0;  // st_mode
  quint64 links = 0;
};
TrustEntry readTrustEntry(const QString& path);
// Folders: root's directories without group or other write. The helper:
// root:root regular file, permissions exactly 0755, one link.
bool trustRuleHolds(const QList<TrustEntry>& entries);

class LinuxCoreAuthorizer {
 public:
  static constexpr std::chrono::milliseconds kAgentBudget{180000};

  explicit LinuxCoreAuthorizer(CorePaths paths,
                               QString agentPath = QStringLiteral("/usr/bin/pkexec"));

  // Runs the agent with the helper when the location is supported and the
  // trust chain holds. `notify` tells the user just before the agent starts;
  // `isStillAllowed` may withdraw the request up to then. Never throws.
  QCoro::Task<AuthorizeCode> authorize(std::optional<QString> appDir, QString corePath,
                                       std::function<void()> notify,
                                       std::function<bool()> isStillAllowed);

  const CorePaths& paths() const { return state_->paths; }
  // "<client pid>:<n>" while an agent process is alive.
  std::optional<QString> activeFlight() const;

 private:
  struct Flight {
    QString id;
    qint64 pid = 0;
  };
  struct State {
    CorePaths paths;
    QString agentPath;
    std::shared_ptr<Flight> active;
    int counter = 0;
  };
  static QCoro::Task<AuthorizeCode> run(std::shared_ptr<State> state, std::optional<QString> appDir,
                                        QString corePath, std::function<void()> notify,
                                        std::function<bool()> isStillAllowed);
  static void release(const std::shared_ptr<State>& state, const std::shared_ptr<Flight>& token,
                      const QString& reason);
  static QCoro::Task<void> watchExit(std::weak_ptr<State> state, std::shared_ptr<Flight> token,
                                     SharedTask<int> exit);
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
