/*
 * Builds one upload's snapshot by combining the values already held in `capture` with what the
 * `in` getters return while the object is filled. Related keys are written in groups, most of them
 * under a guard, so a getter that throws there costs only the keys its group had not yet written
 * and the next group still runs. A missing key, a null and a false mean different things in the
 * result, so a change from one to another changes what a reader learns.
 */
#include "diagnostics/upload/upload_snapshot.h"

#include <QRegularExpression>

#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

// Strips one leading entry marker: "_e2_Tokyo" gives "Tokyo", while a name without the marker, or
// with it further in, comes back unchanged.
QString routedDisplay(const QString& raw) {
  static const QRegularExpression kEntry(QStringLiteral("^_e\\d+_"));
  QString out = raw;
  out.remove(kEntry);
  return out;
}

// The index counts from zero, so index 1 of 2 replicas is a backup, while index 0 of 3 is not. An
// index of 1 with a single replica does not count either.
bool onEntryBackup(const SnapshotRoute& route) { return route.entryReplicaCount >= 2 && route.entryIndex >= 1; }

// Without replicas both keys stay out, so an index of 0 in the output means the first of at least
// one replica.
void writeReplicas(Json& to, const SnapshotRoute& route) {
  if (route.entryReplicaCount <= 0) return;
  to["entry_index"] = route.entryIndex;
  to["entry_replica_count"] = route.entryReplicaCount;
}

// Runs `fill` before returning, which is why the callers' lambdas may capture locals by reference.
// `name` appears only in the log line.
template <class Fill>
void section(const char* name, Fill fill) {
  try {
    fill();
  } catch (...) {
    appLog(QStringLiteral("[upload-bundle snapshot] %1 fields failed: %2")
               .arg(QLatin1String(name), describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace

// The conversion to UTC comes first because the format writes the "Z" only for a UTC time:
// 14:30:05.120 at UTC+02:00 ends in T12:30:05.120Z. An invalid time gives an empty string.
QString isoUtc(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

Json buildUploadBundleSnapshot(const SnapshotCapture& capture, const UploadSnapshotInputs& in) {
  Json o = Json::object();
  o["platform"] = "linux";
  o["os_version_raw"] = s(in.osVersion());
  o["collected_at"] = s(isoUtc(in.now()));
  try {
    if (auto version = in.appVersionAndBuild()) {
      o["app_version"] = s(version->first);
      o["app_build"] = s(version->second);
    }
  } catch (...) {
    appLog(QStringLiteral("[log-upload] snapshot app_version skipped: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  try {
    // The unmasked value never enters the object; when masking yields nothing, the key is left
    // out.
    if (auto masked = maskFingerprint(in.fingerprint())) o["fingerprint_masked"] = s(*masked);
  } catch (...) {
    appLog(QStringLiteral("[log-upload] snapshot fingerprint skipped: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  section("mode_line", [&] {
    // Leaves only this lambda. Without a mode the line keys are skipped too, even if a line was
    // captured.
    if (!capture.mode) return;
    o["mode"] = s(*capture.mode);
    if (capture.line) {
      o["selected_line"] = s(capture.line->label);
      o["selected_leaf_proxy"] = s(capture.line->leafName);
      o["selected_has_backup"] = capture.line->endsAtHiddenGroup;
    } else {
      o["selected_line"] = *capture.mode == QLatin1String("direct") ? "(direct)" : "(unresolved)";
    }
  });
  section("routed", [&] {
    // Read once, so the current route and the list below describe the same state.
    const QMap<QString, SnapshotRoute> routes = in.routes();
    QString followed;
    if (capture.line) {
      followed = capture.line->group;
      Json current = Json::object();
      current["selected"] = s(capture.line->leafName);
      current["is_current_selected"] = true;
      auto it = routes.find(followed);
      // A group the failover does not track still gets a current_route, just without the routing,
      // phase and replica keys.
      if (it == routes.end()) {
        current["route_kind"] = "no_failover_state";
        current["is_diverged"] = false;
      } else {
        const SnapshotRoute& route = *it;
        current["routed_raw"] = s(route.routedRaw);
        current["routed_display"] = s(routedDisplay(route.routedRaw));
        current["phase"] = s(route.phase);
        // A failover to another line outranks an entry backup: a route with both is reported as
        // line_failover.
        current["route_kind"] = route.failedOver ? "line_failover" : onEntryBackup(route) ? "entry_backup" : "on_selected";
        current["is_diverged"] = route.failedOver || onEntryBackup(route);
        writeReplicas(current, route);
        if (route.lastFailoverAt) current["last_failover_at"] = s(isoUtc(*route.lastFailoverAt));
      }
      // Stored only when complete, so a throw above leaves no half-filled route behind.
      o["current_route"] = current;
    }
    Json listed = Json::array();
    int count = 0;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
      const SnapshotRoute& route = *it;
      // The followed group is already described by current_route, and routes still on their
      // selection are not listed.
      if (it.key() == followed || !(route.failedOver || onEntryBackup(route))) continue;
      ++count;
      // Counting goes on after the list is full. With 7 diverted groups, the first 5 by group name
      // are listed, the count is 7 and truncated is true.
      if (listed.size() >= 5) continue;
      Json line = Json::object();
      line["selected"] = s(route.selected);
      line["routed_raw"] = s(route.routedRaw);
      line["routed_display"] = s(routedDisplay(route.routedRaw));
      line["route_kind"] = route.failedOver ? "line_failover" : "entry_backup";
      line["phase"] = s(route.phase);
      writeReplicas(line, route);
      if (route.lastFailoverAt) line["last_failover_at"] = s(isoUtc(*route.lastFailoverAt));
      listed.push_back(std::move(line));
    }
    o["routed_lines"] = listed;
    o["routed_lines_count"] = count;
    o["routed_lines_truncated"] = count > static_cast<int>(listed.size());
    // Counts every route, including the followed group and those still on their selection.
    o["failover_tracked"] = routes.size();
    if (auto at = in.lastNoCandidateAt()) o["failover_last_no_candidate_at"] = s(isoUtc(*at));
  });
  section("failover_status", [&] {
    const SnapshotFailoverStatus status = in.failoverStatus();
    o["failover_active"] = status.active;
    // Written as null rather than left out, so the key is present whenever the status could be
    // read.
    o["failover_inactive_reason"] = status.inactiveReason ? Json(s(*status.inactiveReason)) : Json(nullptr);
    o["policy_revision"] = status.policyRevision;
    o["policy_fetched_at"] = status.fetchedAt ? Json(s(isoUtc(*status.fetchedAt))) : Json(nullptr);
    o["failover_kill_switch"] = status.killSwitch;
    o["failover_global_pause"] = status.globalPause;
    o["failover_read_only"] = status.readOnly;
  });
  section("failover_monitored", [&] {
    const auto monitored = in.monitored();
    Json first = Json::object();
    // Keeps the first five in scope order, while the count below covers the full list. A group
    // that occurs twice keeps its later line.
    for (qsizetype i = 0; i < monitored.size() && i < 5; ++i) first[s(monitored[i].first)] = s(monitored[i].second);
    o["failover_monitored"] = first;
    o["failover_monitored_count"] = monitored.size();
  });
  section("tun", [&] {
    // Each value is optional by itself: a missing key means it was not captured, false means it
    // was captured as off.
    if (capture.tunConfigured) o["tun_configured"] = *capture.tunConfigured;
    if (capture.tunReal) o["tun_real"] = *capture.tunReal;
    if (capture.tunStack) o["tun_stack"] = s(*capture.tunStack);
    if (capture.tunDevice) o["tun_device"] = s(*capture.tunDevice);
  });
  section("system_proxy", [&] {
    o["system_proxy_enabled"] = in.systemProxyEnabled();
    o["system_proxy_failed"] = in.systemProxyFailed();
    o["mixed_port"] = in.mixedPort();
    // No elevated proxy change exists on this desktop.
    o["macos_system_proxy_needs_privilege"] = false;
    o["macos_system_proxy_clear_needs_privilege"] = false;
    o["system_proxy_needs_privilege_offer_active"] = false;
    o["system_proxy_elevated_unconfirmed"] = false;
  });
  section("mixed_port_probe", [&] {
    if (auto probe = in.mixedPortProbe()) o["mixed_port_probe"] = *probe;
  });
  try {
    if (auto rescue = in.dnsRescueEnabled()) o["system_dns_rescue_enabled"] = *rescue;
  } catch (...) {
    appLog(QStringLiteral("[upload-bundle snapshot] dns_rescue field failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  section("core", [&] {
    o["is_running"] = in.isRunning();
    o["core_status"] = s(in.coreStatus());
    // The right side of an assignment is evaluated first, so a throw here adds no empty key:
    // is_running and core_status stay, this key and core_startup are missing.
    o["core_ipc_health"] = s(in.coreCallHealth());
    o["core_startup"] = s(in.coreStartup());
  });
  section("profile", [&] {
    const std::optional<QString> label = in.profileLabel();
    o["profile_label"] = label ? Json(s(*label)) : Json(nullptr);
    o["group_count"] = in.groupCount();
  });
  section("local_storage", [&] { o["local_storage"] = in.localStorage(); });
  try {
    if (auto revocations = in.updateRevocations()) o["update_revocations"] = *revocations;
  } catch (...) {
    appLog(QStringLiteral("[upload-bundle snapshot] update_revocations failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  return o;
}

}  // namespace quorvex
