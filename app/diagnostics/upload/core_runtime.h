#pragma once
// What the core's runtime snapshot adds to a log bundle: the checked
// "core_runtime" object, its one "Core-Runtime: " line and the block of the
// core's grouped stacks; with the two other status texts of the bundle
// header (the core-call summary and the configured mode).
//
//   CoreRuntimeSummary s = buildCoreRuntimeSummary(overlap, "ok", answer, false, tunReal);
//   text = insertAtPoints(text, lineAt, s.line, blockAt, s.stacksBlock);
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <stdexcept>

#include "core/core_call_health.h"
#include "foundation/json/json.h"
#include "models/current_line_label.h"

namespace quorvex {

// A core answer that does not have the runtime snapshot's shape.
class RuntimeSnapshotFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CoreRuntimeSummary {
  QString line;                       // "Core-Runtime: …"
  std::optional<QString> stacksBlock; // none without stacks
  Json fields;                        // the "core_runtime" object
};

// Throws RuntimeSnapshotFormatError (or the decoder's error for a text that
// is not JSON).
CoreRuntimeSummary buildCoreRuntimeSummary(bool diagOverlap, const QString& ipcStatus,
                                           const std::optional<QString>& answerText, bool platformAndroid,
                                           std::optional<bool> tunReal);

// text[0, first) + line + "\n" + text[first, second) + block + text[second, end);
// throws std::out_of_range unless 0 <= first <= second <= length.
QString insertAtPoints(const QString& text, qsizetype firstPoint, const QString& line, qsizetype secondPoint,
                       const std::optional<QString>& block);

// "no events", or per action in first-seen order "<action>: <failed>/<calls> fail", joined by ", ".
QString describeCoreCallHealth(const std::deque<CoreCallResult>& results);

// What the bundle builder captures once, so snapshot, text and runtime block agree.
struct SnapshotCapture {
  std::optional<QString> mode;
  std::optional<CurrentLineLabel> line;
  std::optional<bool> tunConfigured;
  std::optional<bool> tunReal;
  std::optional<QString> tunStack;
  std::optional<QString> tunDevice;
  bool android = false;
};

// "Client-Configured-Mode: <mode> (tun=<tun>)", "unknown" for what is missing.
QStringList clientConfiguredLines(const SnapshotCapture& capture);

}  // namespace quorvex
