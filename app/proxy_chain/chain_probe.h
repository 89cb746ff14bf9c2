#pragma once
// Checks that traffic flows through the chain: the core's delay test of the
// exit node against each probe address in turn, the first positive delay
// ending it.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvex {

struct ChainProbeResult {
  bool ok = false;
  QString message;
  bool operator==(const ChainProbeResult&) const = default;
};

struct ChainProbeSettings {
  // A connectivity check answering 204, then a large domestic portal.
  QStringList addresses = {QStringLiteral("https://www.gstatic.com/generate_204"),
                           QStringLiteral("https://www.baidu.com")};
  // Named in the success message: where the user sees the exit's address.
  QString ipInfoHost = QStringLiteral("ip.sb");
  std::chrono::milliseconds giveUp{12000};
};

// (proxy name, address) → delay; none when there was none.
using ChainDelayTest = std::function<QCoro::Task<std::optional<int>>(QString proxy, QString url)>;

// Never throws; time comes from the app clock.
QCoro::Task<ChainProbeResult> probeChain(ChainDelayTest test, ChainProbeSettings settings = {});

}  // namespace quorvex
