#include "tun_proxy/proxy_conflicts.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <stdexcept>

#include "foundation/async/budget.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

struct RivalRow {
  const char* display;
  std::initializer_list<const char*> names;
};

// Display name and the lower-case program names that identify it.
const RivalRow kRivals[] = {
    {"Clash for Windows", {"clash for windows.exe", "clash-for-windows.exe", "cfw.exe"}},
    {"Clash Verge",
     {"clash verge.exe", "clash-verge.exe", "verge.exe", "clash verge rev.exe", "clash-verge"}},
    {"ClashX", {"clashx", "clashx pro", "clashx pro helper", "clashx meta"}},
    {"Mihomo Party", {"mihomo party.exe", "mihomo-party.exe", "mihomo party"}},
    {"Mihomo / Clash core",
     {"mihomo.exe", "mihomo", "clash.exe", "clash", "clash-meta.exe", "clash-meta"}},
    {"Clash Nyanpasu",
     {"clash-nyanpasu.exe", "clash-nyanpasu", "clash nyanpasu.exe", "clash nyanpasu"}},
    {"Sing-Box", {"sing-box.exe", "sing-box", "sfm"}},
    {"V2Ray / Xray", {"v2ray.exe", "v2ray", "v2rayn.exe", "v2rayn", "xray.exe", "xray", "v2rayu"}},
    {"NekoBox / NekoRay", {"nekoray.exe", "nekoray", "nekobox.exe", "nekobox"}},
    {"Hiddify", {"hiddify next.exe", "hiddify-next.exe", "hiddify next", "hiddify-next"}},
    {"Shadowsocks",
     {"ss-local.exe", "ss-local", "sslocal.exe", "sslocal", "shadowsocks.exe", "shadowsocks"}},
    {"Trojan / NaiveProxy",
     {"trojan.exe", "trojan", "naive.exe", "naive", "naiveproxy.exe", "naiveproxy"}},
    {"Surge", {"surge", "surge.exe"}},
    {"WireGuard", {"wireguard.exe", "wireguard", "wg.exe", "wg"}},
    {"OpenVPN", {"openvpn.exe", "openvpn", "openvpn-gui.exe"}},
};

const char* const kOwnNames[] = {
    "tandrel.exe",         "tandrel", "tandrelcore.exe", "tandrelcore", "tandrelhelperservice.exe",
    "tandrelhelperservice"};

}  // namespace

ProcessNames readProcessNames(const QString& procRoot) {
  QDir dir(procRoot);
  if (!dir.exists() || !dir.isReadable())
    throw std::runtime_error(("cannot list " + procRoot).toStdString());
  ProcessNames out;
  for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile comm(dir.filePath(entry + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly)) continue;  // ended meanwhile, or hidden
    QString name = QString::fromUtf8(comm.readAll()).trimmed();
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) name = name.mid(slash + 1);
    name = name.toLower();
    if (!name.isEmpty()) out.names << name;
  }
  out.ok = true;
  return out;
}

QCoro::Task<ProcessNames> enumerateProcessNames(QString procRoot) {
  try {
    auto reading = runOnWorker([procRoot] { return readProcessNames(procRoot); });
    auto raced = withBudget<ProcessNames>(std::move(reading), kProcessEnumerationBudget, {});
    const BudgetResult<ProcessNames> r = co_await std::move(raced);
    if (r.ok()) co_return *r.value;
    if (r.timedOut()) {
      appLog(QStringLiteral("[proxy-conflict] process enumeration timed out (2000ms; tasklist/ps "
                            "wedged?) — returning empty (ok=false); diagnostic/scan continues"),
             LogLevel::warning);
    } else {
      appLog(QStringLiteral("[proxy-conflict] process enumeration failed: %1\n (returning empty "
                            "(ok=false); diagnostic/scan continues)")
                 .arg(r.errorMessage),
             LogLevel::warning);
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] enumerateProcessNames unexpected error: %1\n "
                          "(returning empty, ok=false)")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return ProcessNames{};
}

QStringList matchRivalClients(const QStringList& names) {
  QSet<QString> own;
  for (const char* n : kOwnNames) own.insert(QString::fromLatin1(n));
  QSet<QString> found;
  for (const QString& raw : names) {
    const QString name = raw.toLower();
    if (own.contains(name)) continue;
    for (const RivalRow& row : kRivals) {
      bool hit = false;
      for (const char* n : row.names) hit = hit || name == QLatin1String(n);
      if (hit) {
        found.insert(QString::fromUtf8(row.display));
        break;
      }
    }
  }
  QStringList out(found.begin(), found.end());
  out.sort();
  return out;
}

QCoro::Task<QStringList> detectRunningConflicts(QString procRoot) {
  try {
    const ProcessNames listed = co_await enumerateProcessNames(std::move(procRoot));
    if (listed.names.isEmpty()) co_return QStringList{};
    co_return matchRivalClients(listed.names);
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] detectRunningConflicts unexpected error: %1\n "
                          "(returning empty)")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return QStringList{};
}

}  // namespace quorvex
