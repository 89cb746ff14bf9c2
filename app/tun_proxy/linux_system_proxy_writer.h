#pragma once
// Points the desktop's proxy settings at the core's mixed port on 127.0.0.1
// and takes them away again, with the desktop's own tools: gsettings
// ("org.gnome.system.proxy") on GNOME and every other non-KDE desktop,
// kwriteconfig6/kwriteconfig5 on KDE's kioslaverc. Each operation becomes a
// plan (setting steps, enable steps, rollback) that one runner executes,
// each command bounded, rolling back when a required step fails.
//
// The writer keeps the desktop, backend and failures of its last operation
// for the "[proxy-write]" line. It takes no lock of its own: callers that
// need order go through SystemProxyService's lane.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "models/enums/tun_proxy_enums.h"
#include "tun_proxy/desktop_command.h"

namespace quorvex {

struct DesktopProxyTarget {
  LinuxProxyFamily kind = LinuxProxyFamily::gnome;
  QString tool;          // KDE: "kwriteconfig6" or "kwriteconfig5"
  QString settingsFile;  // KDE: $HOME/.config/kioslaverc
  bool operator==(const DesktopProxyTarget&) const = default;
};

struct PlanStep {
  QStringList command;  // program first; never through a shell
  bool required = true;
  bool operator==(const PlanStep&) const = default;
};

struct SystemProxyPlan {
  QString backend;  // "gnome" or "kde:<tool>"
  QList<PlanStep> settingSteps;
  QList<QStringList> enableSteps;
  QList<QStringList> rollbackSteps;
};

struct PlanRunResult {
  bool ok = false;
  QStringList failures;  // in the order they arose
};

// What the desktop currently says about its proxy.
struct DesktopProxyReading {
  bool readable = false;  // every read command answered
  bool enabled = false;   // GNOME mode "manual", KDE ProxyType 1
  QString host;           // of the HTTP proxy
  int port = 0;
  bool pointsAt(const QString& wantHost, int wantPort) const {
    return readable && enabled && host == wantHost && port == wantPort;
  }
};

inline constexpr char kLoopbackHost[] = "127.0.0.1";

// "?" for an empty command; gsettings with more than three elements:
// "<schema>#<key>"; a command with "--key <k>": "<program>#<k>"; else the
// program.
QString commandLabel(const QStringList& command);
// gsettings' string-array text: ['a', 'b\'c'], "[]" when empty.
QString quoteGsettingsList(const QStringList& entries);
// The user's entries, then the defaults; trimmed, empty and over-long
// (> 512) entries dropped, the first of entries equal ignoring case kept.
QStringList mergeBypassList(const QStringList& userEntries);
// The 31 entries every bypass list ends with.
const QStringList& defaultBypassEntries();

SystemProxyPlan buildSetPlan(const DesktopProxyTarget& target, int port, const QStringList& bypass);
SystemProxyPlan buildClearPlan(const DesktopProxyTarget& target);
QCoro::Task<PlanRunResult> runPlan(SystemProxyPlan plan, DesktopCommandRunner run);

class LinuxSystemProxyWriter {
 public:
  // `commandLimit` bounds every command and tool probe (5 s in the client).
  explicit LinuxSystemProxyWriter(std::chrono::milliseconds commandLimit = kDesktopCommandLimit);

  // True when the plan ran to its end. Never throw.
  QCoro::Task<bool> startProxy(int port, QStringList bypass);
  QCoro::Task<bool> stopProxy();
  // Reads the desktop's current proxy back (mode, HTTP host and port).
  QCoro::Task<DesktopProxyReading> readCurrent();

  // Detection alone; sets desktop, backend and failures as an operation
  // would. None when KDE has no home folder or no usable tool.
  QCoro::Task<std::optional<DesktopProxyTarget>> detectDesktopTarget();

  const std::optional<QString>& desktop() const { return state_->desktop; }
  const std::optional<QString>& backend() const { return state_->backend; }
  const QStringList& failures() const { return state_->failures; }

  // "[proxy-write] linux(<site>) desktop="<d>" backend=<b> reported=<r>
  // failures=[a, b]", absent values as null.
  void logProxyWrite(const QString& site, std::optional<bool> reported) const;

 private:
  struct State {
    std::chrono::milliseconds limit;
    std::optional<QString> desktop;
    std::optional<QString> backend;
    QStringList failures;
  };
  static QCoro::Task<std::optional<DesktopProxyTarget>> detect(std::shared_ptr<State> state);
  static QCoro::Task<bool> operate(std::shared_ptr<State> state, bool set, int port,
                                   QStringList bypass);
  static QCoro::Task<DesktopProxyReading> read(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace quorvex
