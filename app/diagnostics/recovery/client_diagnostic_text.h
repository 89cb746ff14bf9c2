#pragma once
// The short text about the client and its recovery that the user pastes to
// support from the recovery dialog. A fact that could not be read is left out.
//
//   clipboard->setText(buildClientDiagnosticText(facts));
#include <QDateTime>
#include <QString>
#include <optional>

namespace quorvex {

struct ClientDiagnosticFacts {
  std::optional<QString> version;  // "<version>+<build>"
  std::optional<QString> coreStatus;
  std::optional<QString> recoveryState;
  std::optional<QString> failureReason;
  std::optional<int> manualFailureStreak;
  std::optional<QString> osVersion;
  std::optional<QDateTime> time;
};

QString buildClientDiagnosticText(const ClientDiagnosticFacts& facts);

}  // namespace quorvex
