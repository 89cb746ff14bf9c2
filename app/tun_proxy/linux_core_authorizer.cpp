#include "tun_proxy/linux_core_authorizer.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/process/bounded_process_runner.h"
#include "tun_proxy/log_text.h"

namespace quorvex {

namespace {

constexpr char kCapabilityName[] = "security.capability";

void systemAuthLog(const QString& message, const QString& error = {}) {
  appLog(QStringLiteral("[tun-system-auth] ") + message +
         (error.isEmpty() ? QString() : QStringLiteral(" error=") + error));
}

std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}

// Revision 2 or 3 capability data with the effective flag and both network
// capabilities permitted.
bool grantsNetworkCapabilities(const unsigned char* bytes, ssize_t size) {
  if (size < ssize_t(XATTR_CAPS_SZ_2)) return false;
  const std::uint32_t magic = le32(bytes);
  const std::uint32_t revision = magic & VFS_CAP_REVISION_MASK;
  if (revision != VFS_CAP_REVISION_2 && revision != VFS_CAP_REVISION_3) return false;
  if ((magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
  const std::uint32_t wanted = CAP_TO_MASK(CAP_NET_ADMIN) | CAP_TO_MASK(CAP_NET_BIND_SERVICE);
  return (le32(bytes + 4) & wanted) == wanted;
}

QString entryText(const TrustEntry& e) {
  if (!e.exists) return e.path + QStringLiteral(":missing");
  return QStringLiteral("%1:%2:%3:%4:%5")
      .arg(e.path)
      .arg(e.uid)
      .arg(e.gid)
      .arg(e.mode, 0, 16)
      .arg(e.links);
}

QCoro::Task<std::unique_ptr<RunningProcess>> started(std::unique_ptr<RunningProcess> process) {
  co_return process;
}

}  // namespace

UnsupportedBrandError::UnsupportedBrandError(QString value)
    : std::invalid_argument("unsupported package brand"), value_(std::move(value)) {}

CorePaths CorePaths::forBrand(const QString& brand, const QString& share) {
  if (brand != QLatin1String("Quorvex") && brand != QLatin1String("Ostravel"))
    throw UnsupportedBrandError(brand);
  CorePaths p;
  p.productFolder = share + QLatin1Char('/') + brand;
  p.expectedCorePath = p.productFolder + QLatin1Char('/') + brand + QStringLiteral("Core");
  p.helperPath = p.productFolder + QLatin1Char('/') + brand + QStringLiteral("TunAuthorize");
  p.trustList << QStringLiteral("/");
  QString walked;
  for (const QString& part : p.productFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    walked += QLatin1Char('/') + part;
    p.trustList << walked;
  }
  p.trustList << p.helperPath;
  return p;
}

PermissionProbeError::PermissionProbeError(QString path, QString reason)
    : std::runtime_error(QStringLiteral("Linux permission probe path=%1 reason=%2")
                             .arg(path, reason)
                             .toStdString()),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

QString PermissionProbeError::text() const {
  return QStringLiteral("Linux permission probe path=%1 reason=%2").arg(path_, reason_);
}

DispatchRefusal::DispatchRefusal(LinuxDispatchRefusal reason, std::optional<QString> activeFlight)
    : ProcessStartRefused(
          QStringLiteral("Linux authorization refused reason=%1 activeFlight=%2")
              .arg(memberName(reason), activeFlight.value_or(QStringLiteral("none")))
              .toStdString()),
      reason_(reason),
      activeFlight_(std::move(activeFlight)) {}

QString DispatchRefusal::text() const {
  return QString::fromStdString(what());
}

bool checkCoreAuthorized(const QString& corePath) {
  const QByteArray path = QFile::encodeName(corePath);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0)
    throw PermissionProbeError(corePath, QStringLiteral("lstat errno=%1").arg(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0755)
    return false;
  unsigned char caps[XATTR_CAPS_SZ_3 + 8];
  const ssize_t n = ::lgetxattr(path.constData(), kCapabilityName, caps, sizeof caps);
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return false;
    throw PermissionProbeError(corePath, QStringLiteral("getxattr errno=%1").arg(errno));
  }
  return grantsNetworkCapabilities(caps, n);
}

CoreAuthorizationProbeResult probeCoreAuthorization(const QString& source,
                                                    const QString& corePath) {
  QElapsedTimer watch;
  watch.start();
  CoreAuthorizationProbeResult r;
  const QByteArray path = QFile::encodeName(corePath);
  struct stat st {};
  const bool exists = ::lstat(path.constData(), &st) == 0;
  const int statError = errno;
  if (!exists && statError != ENOENT) {
    appLog(QStringLiteral("[tun-auth] probe file stat failed corePath=%1: errno=%2\n")
               .arg(corePath)
               .arg(statError),
           LogLevel::warning);
    r = {TunAuthorizationResult::unknown, LinuxCoreAuthorizationProbeVia::missing};
  } else if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0755)) {
    r = {TunAuthorizationResult::notAuthorized, LinuxCoreAuthorizationProbeVia::modeBits};
  } else {
    try {
      r = {checkCoreAuthorized(corePath) ? TunAuthorizationResult::authorized
                                         : TunAuthorizationResult::notAuthorized,
           LinuxCoreAuthorizationProbeVia::stat};
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[tun-auth] probe admin check failed corePath=%1: %2\n")
                 .arg(corePath, QString::fromUtf8(e.what())),
             LogLevel::warning);
      r = {TunAuthorizationResult::unknown, LinuxCoreAuthorizationProbeVia::stat};
    }
  }
  appLog(QStringLiteral("[tun-auth] probe source=%1 result=%2 via=%3 elapsedMs=%4")
             .arg(source, memberName(r.result), memberName(r.via))
             .arg(watch.elapsed()));
  return r;
}

bool isSupportedLocation(const QString& corePath, const std::optional<QString>& appDir,
                         const CorePaths& paths) {
  if (appDir && !appDir->isEmpty()) return false;
  return corePath == paths.expectedCorePath;
}

TrustEntry readTrustEntry(const QString& path) {
  TrustEntry e;
  e.path = path;
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return e;
  e.exists = true;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.mode = st.st_mode;
  e.links = st.st_nlink;
  return e;
}

bool trustRuleHolds(const QList<TrustEntry>& entries) {
  if (entries.size() < 2) return false;
  for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
    const TrustEntry& d = entries[i];
    if (!d.exists || d.uid != 0 || (d.mode & S_IFMT) != S_IFDIR || (d.mode & 022) != 0)
      return false;
  }
  const TrustEntry& h = entries.back();
  return h.exists && h.uid == 0 && h.gid == 0 && (h.mode & S_IFMT) == S_IFREG &&
         (h.mode & 07777) == 0755 && h.links == 1;
}

LinuxCoreAuthorizer::LinuxCoreAuthorizer(CorePaths paths, QString agentPath)
    : state_(std::make_shared<State>()) {
  state_->paths = std::move(paths);
  state_->agentPath = std::move(agentPath);
}

std::optional<QString> LinuxCoreAuthorizer::activeFlight() const {
  if (!state_->active) return std::nullopt;
  return state_->active->id;
}

QCoro::Task<AuthorizeCode> LinuxCoreAuthorizer::authorize(std::optional<QString> appDir,
                                                          QString corePath,
                                                          std::function<void()> notify,
                                                          std::function<bool()> isStillAllowed) {
  return run(state_, std::move(appDir), std::move(corePath), std::move(notify),
             std::move(isStillAllowed));
}

void LinuxCoreAuthorizer::release(const std::shared_ptr<State>& state,
                                  const std::shared_ptr<Flight>& token, const QString& reason) {
  if (!state || state->active != token) return;
  state->active.reset();
  systemAuthLog(QStringLiteral("physical terminal=%1 flight=%2 pid=%3")
                    .arg(reason, token->id)
                    .arg(token->pid));
}

QCoro::Task<void> LinuxCoreAuthorizer::watchExit(std::weak_ptr<State> state,
                                                 std::shared_ptr<Flight> token,
                                                 SharedTask<int> exit) {
  try {
    const int code = co_await exit;
    release(state.lock(), token, QStringLiteral("exit:") + QString::number(code));
  } catch (...) {
    // Without an observed exit the flight stays: a later run must not show a
    // second prompt next to a live one.
    systemAuthLog(QStringLiteral("physical exit unavailable; retaining flight flight=%1 pid=%2")
                      .arg(token->id)
                      .arg(token->pid),
                  describeException(std::current_exception()));
  }
}

QCoro::Task<AuthorizeCode> LinuxCoreAuthorizer::run(std::shared_ptr<State> state,
                                                    std::optional<QString> appDir, QString corePath,
                                                    std::function<void()> notify,
                                                    std::function<bool()> isStillAllowed) {
  try {
    if (!isSupportedLocation(corePath, appDir, state->paths)) {
      systemAuthLog(QStringLiteral("unsupported location corePath=%1 appDir=%2")
                        .arg(corePath, appDir.value_or(QStringLiteral("null"))));
      co_return AuthorizeCode::error;
    }

    QElapsedTimer watch;
    watch.start();
    QList<TrustEntry> entries;
    QStringList snapshot;
    for (const QString& path : state->paths.trustList) {
      entries << readTrustEntry(path);
      snapshot << entryText(entries.back());
    }
    if (!trustRuleHolds(entries)) {
      systemAuthLog(QStringLiteral("helper trust failed corePath=%1 outcome=lstat exit=null "
                                   "elapsedMs=%2 paths=[%3] snapshot=%4 stderr=")
                        .arg(corePath)
                        .arg(watch.elapsed())
                        .arg(state->paths.trustList.join(QStringLiteral(", ")),
                             snapshot.join(QLatin1Char('\n'))));
      co_return AuthorizeCode::error;
    }

    auto refusal = std::make_shared<std::optional<DispatchRefusal>>();
    auto flightId = std::make_shared<QString>();
    const QString helper = state->paths.helperPath;
    ProcessStarter starter = [state, refusal, flightId, notify, isStillAllowed, helper](
                                 const QString& executable, const QStringList& arguments) {
      bool allowed = false;
      try {
        allowed = isStillAllowed ? isStillAllowed() : true;
      } catch (...) {
        systemAuthLog(QStringLiteral("qualification failed"),
                      describeException(std::current_exception()));
        refusal->emplace(LinuxDispatchRefusal::qualificationFailed, std::nullopt);
        throw **refusal;
      }
      if (!allowed) {
        refusal->emplace(LinuxDispatchRefusal::withdrawn, std::nullopt);
        throw **refusal;
      }
      // Checked and taken in one step: nothing runs in between.
      if (state->active) {
        refusal->emplace(LinuxDispatchRefusal::physicalPending, state->active->id);
        throw **refusal;
      }
      auto token = std::make_shared<Flight>();
      token->id =
          QStringLiteral("%1:%2").arg(QCoreApplication::applicationPid()).arg(++state->counter);
      state->active = token;
      *flightId = token->id;
      systemAuthLog(QStringLiteral("dispatch flight=%1 executable=%2 args=[%3]")
                        .arg(token->id, executable, arguments.join(QStringLiteral(", "))));
      try {
        if (notify) notify();
      } catch (...) {
        systemAuthLog(QStringLiteral("notification failed; continuing authorization"),
                      describeException(std::current_exception()));
      }
      std::unique_ptr<RunningProcess> process;
      try {
        // No shell, no inherited environment, from "/", standard input empty.
        process = spawnProcess(executable, arguments, SpawnOptions{true, QStringLiteral("/")});
      } catch (...) {
        release(state, token, QStringLiteral("synchronousSpawnFailed"));
        systemAuthLog(QStringLiteral("raw pkexec creation threw flight=") + token->id,
                      describeException(std::current_exception()));
        throw;
      }
      token->pid = process->pid();
      systemAuthLog(QStringLiteral("spawned flight=%1 pid=%2 helper=%3")
                        .arg(token->id)
                        .arg(token->pid)
                        .arg(helper));
      try {
        watchExit(state, token, process->exitCode());
      } catch (...) {
        systemAuthLog(QStringLiteral("physical observer unavailable; retaining flight flight=%1 "
                                     "pid=%2")
                          .arg(token->id)
                          .arg(token->pid));
      }
      return started(std::move(process));
    };

    const QString agent = state->agentPath;
    const QStringList arguments{QStringLiteral("--disable-internal-agent"), helper};
    auto running = runBoundedProcess(agent, arguments, kAgentBudget, kDefaultProcessReserve,
                                     std::move(starter), kDefaultMaxOutputBytes);
    const BoundedProcessResult r = co_await std::move(running);
    if (*refusal) {
      systemAuthLog(QStringLiteral("dispatch refused reason=%1 corePath=%2")
                        .arg(memberName((*refusal)->reason()), corePath));
      co_return AuthorizeCode::error;
    }
    systemAuthLog(QStringLiteral("dispatch outcome=%1 flight=%2 exit=%3 reaped=%4 elapsedMs=%5 "
                                 "stderr=%6")
                      .arg(memberName(r.outcome), *flightId,
                           r.exitCode ? QString::number(*r.exitCode) : QStringLiteral("null"),
                           boolText(r.reaped))
                      .arg(r.elapsed.count())
                      .arg(r.standardError.trimmed()));
    const bool ok = r.outcome == BoundedProcessOutcome::ok && r.exitCode == 0 && r.reaped &&
                    r.stdoutSettled && r.stderrSettled;
    co_return ok ? AuthorizeCode::success : AuthorizeCode::error;
  } catch (...) {
    systemAuthLog(QStringLiteral("authorization failed corePath=") + corePath,
                  describeException(std::current_exception()));
  }
  co_return AuthorizeCode::error;
}

}  // namespace quorvex
