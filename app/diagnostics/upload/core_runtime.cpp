/*
 * Checks the core's runtime answer and turns it into one summary line, an optional block of stacks
 * and a JSON object. buildCoreRuntimeSummary() copies checked fields into that object, and
 * summaryLine() reads only from it, so the line and the object agree. insertAtPoints() places such
 * a line and block into a finished text. The last two functions stand apart from this and format
 * the core-call counts and the configured mode.
 */
#include "diagnostics/upload/core_runtime.h"

#include <utility>

namespace quorvex {

namespace {

// Required when the core's status is ok: a missing field or one that is not an integer makes the
// build throw, so a name added here is at once demanded of the core's answer.
const char* const kIntFields[] = {"uptime_s",          "process_cpu_user_ms", "process_cpu_kernel_ms",
                                  "window_ms",         "window_cpu_ms",       "window_conns_start",
                                  "window_conns_end",  "window_up_bytes",     "window_down_bytes",
                                  "capture_cpu_ms",    "capture_wall_ms",     "handler_elapsed_ms",
                                  "goroutines",        "threads_created",     "groups_total",
                                  "groups_omitted",    "goroutines_omitted"};

[[noreturn]] void fail(const QString& message) { throw RuntimeSnapshotFormatError(message.toStdString()); }

QString plain(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Fields absent from the object are left out of the line. With an IPC status of timeout and
// nothing from the core it reads: Core-Runtime: ipc=timeout diag_overlap=false tun_real=null
// platform_android=false.
QString summaryLine(const Json& o) {
  QStringList parts;
  parts << QStringLiteral("ipc=") + plain(o["ipc_status"]);
  auto part = [&](const char* label, const char* key) {
    if (o.contains(key)) parts << QLatin1String(label) + QLatin1Char('=') + plain(o[key]);
  };
  part("core", "core_status");
  part("error_type", "error_type");
  part("cpu_user_ms", "process_cpu_user_ms");
  part("cpu_kernel_ms", "process_cpu_kernel_ms");
  part("cpu_error", "cpu_error");
  part("uptime_s", "uptime_s");
  part("window_ms", "window_ms");
  part("window_cpu_ms", "window_cpu_ms");
  // One test covers the four window fields, because the builder stores the integer fields together
  // or throws.
  if (o.contains("window_conns_start")) {
    parts << QStringLiteral("window_conns=") + plain(o["window_conns_start"]) + QStringLiteral("->") +
                 plain(o["window_conns_end"]);
    parts << QStringLiteral("window_bytes=") + plain(o["window_up_bytes"]) + QLatin1Char('/') +
                 plain(o["window_down_bytes"]);
  }
  if (o.contains("window_traffic_reset") && o["window_traffic_reset"] == true)
    parts << QStringLiteral("window_traffic_reset=true");
  part("capture_cpu_ms", "capture_cpu_ms");
  part("capture_wall_ms", "capture_wall_ms");
  part("handler_ms", "handler_elapsed_ms");
  part("goroutines", "goroutines");
  part("threads_created", "threads_created");
  part("stacks", "stacks_status");
  part("groups", "groups_total");
  part("groups_omitted", "groups_omitted");
  part("diag_overlap", "diag_overlap");
  part("tun_real", "tun_real");
  part("platform_android", "platform_android");
  return QStringLiteral("Core-Runtime: ") + parts.join(QLatin1Char(' '));
}

}  // namespace

CoreRuntimeSummary buildCoreRuntimeSummary(bool diagOverlap, const QString& ipcStatus,
                                           const std::optional<QString>& answerText, bool platformAndroid,
                                           std::optional<bool> tunReal) {
  Json o = Json::object();
  o["v"] = 1;
  o["ipc_status"] = ipcStatus.toStdString();
  o["diag_overlap"] = diagOverlap;
  // Null keeps "not known" apart from false.
  o["tun_real"] = tunReal ? Json(*tunReal) : Json(nullptr);
  o["platform_android"] = platformAndroid;
  CoreRuntimeSummary summary;
  // With another IPC status the answer text is not looked at, and the object keeps just the five
  // fields set above.
  if (ipcStatus == QLatin1String("ok")) {
    if (!answerText) fail(QStringLiteral("ipc status ok without a payload"));
    const Json answer = Json::parse(answerText->toStdString());
    if (!answer.is_object()) fail(QStringLiteral("runtime snapshot is not a JSON object"));
    // A missing key reads as null, so it fails the same check as a wrong value; 1.0 is refused
    // too, being no integer.
    const Json schema = answer.value("schema", Json(nullptr));
    if (!(schema.is_number_integer() && schema.get<long long>() == 1))
      fail(QStringLiteral("unsupported runtime snapshot schema ") + plain(schema));
    const Json status = answer.value("status", Json(nullptr));
    if (!status.is_string()) fail(QStringLiteral("runtime snapshot status is not a string"));
    o["core_status"] = status;
    const std::string word = status.get<std::string>();
    if (word == "error") {
      const Json type = answer.value("error_type", Json(nullptr));
      if (!type.is_string()) fail(QStringLiteral("runtime snapshot error without error_type"));
      o["error_type"] = type;
    } else if (word == "ok") {
      for (const char* field : kIntFields) {
        const Json value = answer.value(field, Json(nullptr));
        if (!value.is_number_integer())
          fail(QStringLiteral("runtime snapshot field %1 is not an int").arg(QLatin1String(field)));
        o[field] = value;
      }
      const Json stacksStatus = answer.value("stacks_status", Json(nullptr));
      if (!stacksStatus.is_string()) fail(QStringLiteral("runtime snapshot stacks_status is not a string"));
      o["stacks_status"] = stacksStatus;
      // Optional in the answer: absent counts as false, but a value of another type is an error.
      bool reset = false;
      if (answer.contains("window_traffic_reset")) {
        if (!answer["window_traffic_reset"].is_boolean()) fail(QStringLiteral("window_traffic_reset is not a bool"));
        reset = answer["window_traffic_reset"].get<bool>();
      }
      o["window_traffic_reset"] = reset;
      if (answer.contains("cpu_error")) {
        if (!answer["cpu_error"].is_string()) fail(QStringLiteral("cpu_error is not a string"));
        o["cpu_error"] = answer["cpu_error"];
      }
      QString stacks;
      if (answer.contains("stacks")) {
        if (!answer["stacks"].is_string()) fail(QStringLiteral("runtime snapshot stacks is not a string"));
        stacks = QString::fromStdString(answer["stacks"].get<std::string>());
      }
      o["stacks_bytes"] = stacks.size();
      // Without stacks the block stays unset, which insertAtPoints() takes as nothing to insert.
      if (!stacks.isEmpty())
        summary.stacksBlock =
            QStringLiteral("=== Core Runtime Snapshot ===") +
            QStringLiteral("\n# grouped goroutine stacks, function + file base name:line only; top=syscall: inside "
                           "an OS call at capture time; top=running: preempted while running Go code (not by "
                           "itself a spin); when groups were omitted, a shown count is a lower bound\n") +
            stacks + QLatin1Char('\n');
    } else if (word != "busy") {
      // A busy status is valid and adds nothing beyond core_status; a word other than the three
      // known ones ends here.
      fail(QStringLiteral("unknown runtime snapshot status ") + QString::fromStdString(word));
    }
  }
  // The line has to be built before the object is moved out.
  summary.line = summaryLine(o);
  summary.fields = std::move(o);
  return summary;
}

// Both points count in the original text, so the caller need not shift the second one for the
// inserted line. For text ab, points 1 and 2, line X and block Y, the result is aX, a line break,
// then bY.
QString insertAtPoints(const QString& text, qsizetype firstPoint, const QString& line, qsizetype secondPoint,
                       const std::optional<QString>& block) {
  if (firstPoint < 0 || firstPoint > secondPoint || secondPoint > text.size())
    throw std::out_of_range(QStringLiteral("bad insertion points %1/%2 for %3")
                                .arg(firstPoint)
                                .arg(secondPoint)
                                .arg(text.size())
                                .toStdString());
  QString out;
  out.reserve(text.size() + line.size() + 1 + (block ? block->size() : 0));
  out += QStringView(text).left(firstPoint);
  out += line;
  out += QLatin1Char('\n');
  out += QStringView(text).mid(firstPoint, secondPoint - firstPoint);
  if (block) out += *block;
  out += QStringView(text).mid(secondPoint);
  return out;
}

// The hash has no stable order, so a separate list remembers when an action first appeared. The
// results start ok, stop failed, start failed give "start: 1/2 fail, stop: 1/1 fail".
QString describeCoreCallHealth(const std::deque<CoreCallResult>& results) {
  if (results.empty()) return QStringLiteral("no events");
  QStringList order;
  QHash<QString, std::pair<int, int>> counts;
  for (const CoreCallResult& result : results) {
    // Has to run before the lookup below, which inserts a missing action with zero counts.
    if (!counts.contains(result.action)) order << result.action;
    auto& [failed, calls] = counts[result.action];
    ++calls;
    if (!result.success) ++failed;
  }
  QStringList groups;
  for (const QString& action : order)
    groups << QStringLiteral("%1: %2/%3 fail").arg(action).arg(counts[action].first).arg(counts[action].second);
  return groups.join(QStringLiteral(", "));
}

// An unset tunConfigured prints unknown rather than false, and an unset mode prints unknown as
// well. The access-control line, added on Android only, is a fixed text.
QStringList clientConfiguredLines(const SnapshotCapture& capture) {
  const QString tun = capture.tunConfigured ? (*capture.tunConfigured ? QStringLiteral("true") : QStringLiteral("false"))
                                            : QStringLiteral("unknown");
  // Both values go in with one arg() call, so a percent sign in the mode is not taken as a
  // placeholder.
  QStringList lines{QStringLiteral("Client-Configured-Mode: %1 (tun=%2)")
                        .arg(capture.mode.value_or(QStringLiteral("unknown")), tun)};
  if (capture.android)
    lines << QStringLiteral(
        "Client-Configured-Access-Control: enabled=unknown mode=unknown accept=unknown reject=unknown "
        "wechat_in_reject=unknown wechat_in_accept=unknown");
  return lines;
}

}  // namespace quorvex
