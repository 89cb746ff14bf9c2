#pragma once
// What the proxy, connection and log pages ask of the rest of the client.
// The core's share comes bound to a core link by coreProxiesPorts; the
// others (refresh, routing settings, providers, export) are filled by the
// shell, and an empty one makes its control do nothing.
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "lines/line_stand_in.h"
#include "models/connection_records.h"
#include "models/core_params.h"
#include "models/profile.h"

namespace quorvex {

class CoreConnection;

enum class LineRefreshOutcome { updated, downloadedNotApplied, savedPending, failed, networkError };

struct LineRefreshResult {
  LineRefreshOutcome outcome = LineRefreshOutcome::updated;
  QString error;  // for failed
};

// This start's failure to load the line configuration.
struct LineConfigFailure {
  // Set when the disk is full: the path of the full disk (may be empty).
  std::optional<QString> diskFullPath;
};

// The most recent start failure of the process-wide registry (a storage
// write that failed; the hand-off carrier's failures do not count), as the
// failure the empty view shows. Unset ports read it and clear it.
std::optional<LineConfigFailure> registeredStartFailure();
void clearRegisteredStartFailures();

// The outcome of a forced re-apply of the selected profile.
struct LineReloadResult {
  QString outcome;       // its name, as logged
  bool applied = false;  // applied by hand-off or the legacy way
};

struct ProxiesPorts {
  // True when the core took the choice.
  std::function<QCoro::Task<bool>(ChangeProxyParams)> changeProxy;
  // Writes the profile into the list and its database row, so a choice
  // made here is the one the next start applies.
  std::function<QCoro::Task<>(Profile)> saveProfile;
  // The core's answer: false when it had no such connection.
  std::function<QCoro::Task<bool>(QString id)> closeConnection;
  std::function<QCoro::Task<>()> closeConnections;
  std::function<QCoro::Task<LineRefreshResult>()> refreshLines;
  std::function<void()> openRoutingSettings;
  std::function<void()> openProviders;
  // True when the user placed the file, false when the dialog was cancelled.
  std::function<QCoro::Task<bool>()> exportLogs;
  // Hands a shown group to the automatic delay tests (the lines' manager).
  std::function<void(QString group, QStringList nodes, QString url)> autoDelayTest;
  // The lines' delay tests the user starts: a group's nodes, one node.
  std::function<QCoro::Task<>(QString group, QStringList nodes, QString url)> testGroupDelays;
  std::function<QCoro::Task<>(QString node, QString url)> testNodeDelay;
  // The running tests' keys (group "|" address), heard at once and on every
  // change, until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void(QSet<QString>)>)> watchDelayTests;
  // The groups a failover moved off the user's line, heard at once and on
  // every change, until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void(LineStandIns)>)> watchLineStandIns;
  // The recovery's manual retry of the core.
  std::function<QCoro::Task<>()> restartCore;
  // This start's pending failure to load the line configuration, if any;
  // unset: registeredStartFailure.
  std::function<std::optional<LineConfigFailure>()> lineConfigFailure;
  // Applies the selected profile again with force.
  std::function<QCoro::Task<LineReloadResult>()> reloadLineConfig;
  // Unset: clearRegisteredStartFailures.
  std::function<void()> clearLineConfigFailures;
  // Wraps the details of an open connection so they follow it while it
  // lasts; `body` builds the details of one record. None: static details.
  std::function<QWidget*(TrackerInfo record, std::function<QWidget*(TrackerInfo)> body)>
      liveConnectionDetail;
  QV_PORTS(changeProxy, saveProfile, closeConnection, closeConnections, refreshLines,
           openRoutingSettings, openProviders, exportLogs, autoDelayTest, testGroupDelays, testNodeDelay,
           watchDelayTests, watchLineStandIns, restartCore,
           lineConfigFailure, reloadLineConfig, clearLineConfigFailures, liveConnectionDetail)
};

// changeProxy and the two close calls bound to a core link.
ProxiesPorts coreProxiesPorts(std::weak_ptr<CoreConnection> connection);

}  // namespace quorvex
