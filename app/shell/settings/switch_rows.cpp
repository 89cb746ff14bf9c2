/*
 * Builds the switch rows by pairing a state holder with one function that reads a flag and one
 * that returns a changed copy of the record. row() turns the pair into callbacks, core() fixes the
 * holder to the core overrides, and dns() goes through core() and copyDns for flags one level
 * deeper. No flag is cached in a row: value() asks the holder, and a flip hands the holder's
 * current record to the updater, so a change to one flag keeps the others in that record. Once the
 * list is complete, the silent launch handler is wrapped to add a warning.
 */
#include "shell/settings/switch_rows.h"

#include "models/clash_config.h"
#include "models/settings_props.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "shell/settings/dns_copy.h"
#include "shell/tray/tray_host.h"
#include "state/state_container.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {
namespace {

// R is the holder's whole record, not the flag. `write` takes the record by value, so it can
// change its own copy and return it without touching what the holder has stored.
template <class R>
SettingsSwitchRow row(QString section, QString titleKey, QString title, std::optional<QString> description,
                      StateHolder<R>* holder, std::function<bool(const R&)> read,
                      std::function<R(R, bool)> write) {
  SettingsSwitchRow out;
  out.section = std::move(section);
  out.titleKey = std::move(titleKey);
  out.title = std::move(title);
  out.descriptionKey = std::move(description);
  out.holder = holder->name();
  // The raw holder pointer is captured, not the current flag, so a change made elsewhere shows at
  // the next call. This is also why a row must not be used after its container is gone.
  out.value = [holder, read] { return read(holder->value()); };
  // Adapts a plain writer to the optional-returning updater. The result is always set, so these
  // rows never use the "keep the record" answer, not even when the flag already has the requested
  // value.
  SwitchRowUpdater<R> updater = [write](const R& current, bool value) -> std::optional<R> {
    return write(current, value);
  };
  // Holder and updater are captured by value because the handler runs long after this function has
  // returned. Each flip passes a copy of the updater to applySwitchRow.
  out.onChanged = [holder, updater](bool value) { return applySwitchRow<R>(holder, updater, value); };
  return out;
}

// A row of the core overrides.
SettingsSwitchRow core(StateContainer& state, QString section, QString titleKey, QString title,
                       std::optional<QString> description, std::function<bool(const ClashConfig&)> read,
                       std::function<ClashConfig(ClashConfig, bool)> write) {
  // The address of the container's own member is taken, so all core rows write through one holder
  // and each starts from the record the previous write left there.
  return row<ClashConfig>(std::move(section), std::move(titleKey), std::move(title), std::move(description),
                          &state.patchClashConfigProvider, std::move(read), std::move(write));
}

// A row of the core overrides' DNS block.
SettingsSwitchRow dns(StateContainer& state, QString section, QString titleKey, QString title,
                      std::optional<QString> description, std::function<bool(const Dns&)> read,
                      std::function<DnsReplacements(bool)> replacement) {
  // The DNS block has no holder of its own, so the DNS reader and writer are wrapped to work on
  // the whole ClashConfig.
  return core(
      state, std::move(section), std::move(titleKey), std::move(title), std::move(description),
      [read](const ClashConfig& c) { return read(c.dns); },
      [replacement](ClashConfig c, bool v) {
        // `replacement(v)` sets a single field, so copyDns carries the rest of the DNS block over.
        // For the "dns"/"ipv6" row and v = false, only dns.ipv6 changes; the top-level ipv6 flag
        // stays as it is.
        c.dns = copyDns(c.dns, replacement(v));
        return c;
      });
}

// Wraps another handler. `store` is taken by value so that the coroutine frame owns it while it is
// suspended; a reference to the caller's function could dangle by then.
QCoro::Task<> warnWithoutTray(std::function<QCoro::Task<>(bool)> store, bool on) {
  // The flag is stored first, so the warning never holds back the setting, and an exception from
  // the store skips the warning and reaches the caller.
  co_await store(on);
  // Turning the flag off needs no warning, and without a current context there is no tray service
  // to ask.
  if (!on || !AppContext::hasCurrent()) co_return;
  const TrayHostPresence& tray = AppContext::current().service<TrayHostPresence>();
  // An unset `present` means the tray state is unknown, and no warning is shown; only a definite
  // false leads to the toast.
  if (tray.present && !tray.present())
    showToast(localizedMessage(QStringLiteral("This desktop shows no tray icon, so the window still opens at start"),
                               QStringLiteral("silentLaunchNoTray")));
}

}  // namespace

// Each call builds a new list whose callbacks point at the same holders, so several lists may
// exist side by side and still show the same values. Section and title key together must stay
// unique, because findSwitchRow stops at the first match.
QList<SettingsSwitchRow> settingsSwitchRows(StateContainer& state) {
  using S = QString;
  auto* app = &state.appSettingProvider;
  auto* network = &state.networkSettingProvider;
  auto* vpn = &state.vpnSettingProvider;
  QList<SettingsSwitchRow> rows;
  rows << row<AppSettingProps>(
      S("general"), S("autoCloseConnections"), S("Auto close connections"), S("autoCloseConnectionsDesc"), app,
      [](const AppSettingProps& p) { return p.closeConnections; },
      [](AppSettingProps p, bool v) {
        p.closeConnections = v;
        return p;
      });
  rows << row<AppSettingProps>(
      S("general"), S("onlyStatisticsProxy"), S("Only statistics proxy"), S("onlyStatisticsProxyDesc"), app,
      [](const AppSettingProps& p) { return p.onlyStatisticsProxy; },
      [](AppSettingProps p, bool v) {
        p.onlyStatisticsProxy = v;
        return p;
      });
  {
    // The flag itself, stored directly.
    SettingsSwitchRow overrideDns;
    overrideDns.section = S("dns");
    overrideDns.titleKey = S("overrideDns");
    overrideDns.title = S("Override Dns");
    overrideDns.descriptionKey = S("overrideDnsDesc");
    auto* holder = &state.overrideDnsProvider;
    overrideDns.holder = holder->name();
    overrideDns.value = [holder] { return holder->value(); };
    // The record here is the bool itself, so there is nothing to preserve: the updater ignores the
    // current value and returns the new one.
    overrideDns.onChanged = [holder](bool value) {
      return applySwitchRow<bool>(holder, [](const bool&, bool v) { return std::optional<bool>(v); }, value);
    };
    rows << overrideDns;
  }
  rows << dns(
      state, S("dns"), S("status"), S("Status"), std::nullopt, [](const Dns& d) { return d.enable; },
      [](bool v) { return DnsReplacements{.enable = v}; });
  rows << dns(
      state, S("dns"), S("preferh3"), S("PreferH3"), std::nullopt, [](const Dns& d) { return d.preferH3; },
      [](bool v) { return DnsReplacements{.preferH3 = v}; });
  rows << dns(
      state, S("dns"), S("ipv6"), S("IPv6"), std::nullopt, [](const Dns& d) { return d.ipv6; },
      [](bool v) { return DnsReplacements{.ipv6 = v}; });
  rows << dns(
      state, S("dns"), S("respectRules"), S("Respect rules"), S("respectRulesDesc"),
      [](const Dns& d) { return d.respectRules; }, [](bool v) { return DnsReplacements{.respectRules = v}; });
  rows << dns(
      state, S("dns"), S("useHosts"), S("Use hosts"), std::nullopt, [](const Dns& d) { return d.useHosts; },
      [](bool v) { return DnsReplacements{.useHosts = v}; });
  rows << dns(
      state, S("dns"), S("useSystemHosts"), S("Use system hosts"), std::nullopt,
      [](const Dns& d) { return d.useSystemHosts; }, [](bool v) { return DnsReplacements{.useSystemHosts = v}; });
  // The fallback filter is a nested record: copied with the flag set.
  rows << core(
      state, S("fallbackFilter"), S("geoip"), S("Geoip"), std::nullopt,
      [](const ClashConfig& c) { return c.dns.fallbackFilter.geoip; },
      [](ClashConfig c, bool v) {
        // copyDns replaces the filter as a whole. Starting from the current filter keeps its other
        // fields; a fresh FallbackFilter with only geoip set would reset them to their defaults.
        FallbackFilter filter = c.dns.fallbackFilter;
        filter.geoip = v;
        c.dns = copyDns(c.dns, {.fallbackFilter = filter});
        return c;
      });
  // Shares the title key "ipv6" with the DNS row above but writes the top-level flag; the section
  // "general" tells the two apart.
  rows << core(
      state, S("general"), S("ipv6"), S("IPv6"), S("ipv6Desc"), [](const ClashConfig& c) { return c.ipv6; },
      [](ClashConfig c, bool v) {
        c.ipv6 = v;
        return c;
      });
  rows << row<NetworkProps>(
      S("general"), S("appendSystemDns"), S("Append System DNS"), S("appendSystemDnsTip"), network,
      [](const NetworkProps& p) { return p.appendSystemDns; },
      [](NetworkProps p, bool v) {
        p.appendSystemDns = v;
        return p;
      });
  rows << core(
      state, S("general"), S("allowLan"), S("AllowLan"), S("allowLanDesc"),
      [](const ClashConfig& c) { return c.allowLan; },
      [](ClashConfig c, bool v) {
        c.allowLan = v;
        return c;
      });
  rows << core(
      state, S("general"), S("unifiedDelay"), S("Unified delay"), S("unifiedDelayDesc"),
      [](const ClashConfig& c) { return c.unifiedDelay; },
      [](ClashConfig c, bool v) {
        c.unifiedDelay = v;
        return c;
      });
  // A switch over an enum: only `always` reads as on. Flipping to on stores `always` and flipping
  // to off stores `off`, so a write leaves one of these two modes.
  rows << core(
      state, S("general"), S("findProcessMode"), S("Find process"), S("findProcessModeDesc"),
      [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::always; },
      [](ClashConfig c, bool v) {
        c.findProcessMode = v ? FindProcessMode::always : FindProcessMode::off;
        return c;
      });
  rows << core(
      state, S("general"), S("tcpConcurrent"), S("TCP concurrent"), S("tcpConcurrentDesc"),
      [](const ClashConfig& c) { return c.tcpConcurrent; },
      [](ClashConfig c, bool v) {
        c.tcpConcurrent = v;
        return c;
      });
  // On means the memconservative loader. Turning the switch off writes `standard` explicitly
  // instead of bringing back an earlier choice.
  rows << core(
      state, S("general"), S("geodataLoader"), S("Geo Low Memory Mode"), S("geodataLoaderDesc"),
      [](const ClashConfig& c) { return c.geodataLoader == GeodataLoader::memconservative; },
      [](ClashConfig c, bool v) {
        c.geodataLoader = v ? GeodataLoader::memconservative : GeodataLoader::standard;
        return c;
      });
  // The stored value is a status enum, so the bool is translated in both directions: true to
  // `open`, false to `close`.
  rows << core(
      state, S("general"), S("externalController"), S("ExternalController"), S("externalControllerDesc"),
      [](const ClashConfig& c) { return c.externalController == ExternalControllerStatus::open; },
      [](ClashConfig c, bool v) {
        c.externalController = v ? ExternalControllerStatus::open : ExternalControllerStatus::close;
        return c;
      });
  rows << row<VpnProps>(
      S("vpn"), S("vpn"), S("VPN"), S("vpnEnableDesc"), vpn, [](const VpnProps& p) { return p.enable; },
      [](VpnProps p, bool v) {
        p.enable = v;
        return p;
      });
  // The flag sits inside the nested tun record. Changing it on the copied config leaves the other
  // tun fields as they were.
  rows << core(
      state, S("general"), S("tun"), S("TUN"), std::nullopt, [](const ClashConfig& c) { return c.tun.enable; },
      [](ClashConfig c, bool v) {
        c.tun.enable = v;
        return c;
      });
  // Writes the flag of the VPN record. The row after it has the same title key and description but
  // writes the network record, so a lookup needs the right section.
  rows << row<VpnProps>(
      S("vpn"), S("systemProxy"), S("System proxy"), S("systemProxyDesc"), vpn,
      [](const VpnProps& p) { return p.systemProxy; },
      [](VpnProps p, bool v) {
        p.systemProxy = v;
        return p;
      });
  rows << row<NetworkProps>(
      S("network"), S("systemProxy"), S("System proxy"), S("systemProxyDesc"), network,
      [](const NetworkProps& p) { return p.systemProxy; },
      [](NetworkProps p, bool v) {
        p.systemProxy = v;
        return p;
      });
  // The application page's rows, in its order (auto run shows only on the
  // tools page).
  const struct {
    // The key is the lookup and message key and need not match the field: "tabAnimation" drives
    // isAnimateToPage and "logcat" drives openLogs. Renaming a key breaks lookups by that key, not
    // the stored setting.
    const char* key;
    const char* title;
    const char* description;
    bool AppSettingProps::*field;
  } appRows[] = {
      {"autoLaunch", "Auto launch", "autoLaunchSubtitle", &AppSettingProps::autoLaunch},
      {"minimizeOnExit", "Keep running when closed", "minimizeOnExitDesc", &AppSettingProps::minimizeOnExit},
      {"silentLaunch", "SilentLaunch", "silentLaunchDesc", &AppSettingProps::silentLaunch},
      {"tabAnimation", "Tab animation", "tabAnimationDesc", &AppSettingProps::isAnimateToPage},
      {"logcat", "Logs page", "logcatDesc", &AppSettingProps::openLogs},
      {"backgroundUpdateDownload", "Background update download", "backgroundUpdateDownloadDesc",
       &AppSettingProps::backgroundUpdateDownload},
      {"autoRun", "AutoRun", "autoRunDesc", &AppSettingProps::autoRun},
  };
  for (const auto& r : appRows) {
    // The member pointer is copied out so that the lambdas own it. Capturing `r` by reference
    // would leave them pointing into the local table after this function returns.
    auto field = r.field;
    rows << row<AppSettingProps>(
        S("application"), S(r.key), S(r.title), S(r.description), app,
        [field](const AppSettingProps& p) { return p.*field; },
        [field](AppSettingProps p, bool v) {
          p.*field = v;
          return p;
        });
  }
  // Silent launch where no tray item shows: the window opens anyway, and
  // the user hears so when turning it on.
  for (SettingsSwitchRow& r : rows)
    if (r.section == QLatin1String("application") && r.titleKey == QLatin1String("silentLaunch"))
      r.onChanged = [store = r.onChanged](bool on) -> QCoro::Task<> { return warnWithoutTray(store, on); };
  return rows;
}

// The result points into `rows`, so keep that list alive and unchanged while using it; calling
// this on a temporary list leaves a dangling pointer. ("dns", "ipv6") and ("general", "ipv6") give
// different rows, and an unknown pair gives null.
const SettingsSwitchRow* findSwitchRow(const QList<SettingsSwitchRow>& rows, const QString& section,
                                       const QString& titleKey) {
  for (const SettingsSwitchRow& row : rows)
    if (row.section == section && row.titleKey == titleKey) return &row;
  return nullptr;
}

}  // namespace quorvex
