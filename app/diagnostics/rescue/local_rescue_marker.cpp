/*
 * Turns a rescue marker into JSON and back and keeps it as one small file. Reading checks the
 * size, then emptiness, then the JSON shape, and last the field rules in fromJson, which throws on
 * a breach. In readFrom each refusal logs a warning, removes the file and returns no marker, so
 * the caller sees a broken marker just like a missing one.
 */
#include "diagnostics/rescue/local_rescue_marker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "foundation/async/failure.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[local-rescue-marker] ");

// Parsed text has three number types (signed, unsigned and floating), which the default folds into
// one word for the log.
QString kindOf(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::boolean: return QStringLiteral("boolean");
    case Json::value_t::array: return QStringLiteral("array");
    case Json::value_t::string: return QStringLiteral("string");
    case Json::value_t::object: return QStringLiteral("object");
    default: return QStringLiteral("number");
  }
}

// True for signed and unsigned integers but not for 1.0, so a fraction is refused rather than cut
// down by a later get.
bool isInteger(const Json& json) { return json.is_number_integer(); }

// A corrupt file goes; a failure to delete it leaves the next read to try.
void discard(const QString& path) { QFile::remove(path); }

}  // namespace

Json LocalRescueMarker::toJson() const {
  Json json = Json::object();
  json["schemaVersion"] = kSchemaVersion;
  json["phase"] = phase.toStdString();
  json["attempt"] = attempt;
  json["startedAtMs"] = startedAtMs;
  // An unset error leaves the key out altogether, and fromJson reads the missing key back as
  // unset.
  if (lastError) json["lastError"] = lastError->toStdString();
  return json;
}

LocalRescueMarker LocalRescueMarker::fromJson(const Json& json) {
  const auto version = json.find("schemaVersion");
  // The version is tested before the other fields, so a marker of another layout is refused as
  // such: a missing key, the string "1" and the number 2 all throw here.
  if (version == json.end() || !isInteger(*version) || version->get<qint64>() != kSchemaVersion)
    throw std::runtime_error("local_rescue_marker schemaVersion mismatch: " +
                             (version == json.end() ? std::string("null") : version->dump()));
  const auto phase = json.find("phase");
  const auto attempt = json.find("attempt");
  const auto started = json.find("startedAtMs");
  if (phase == json.end() || !phase->is_string() || attempt == json.end() || !isInteger(*attempt) ||
      started == json.end() || !isInteger(*started))
    throw std::runtime_error("local_rescue_marker malformed fields");
  const qint64 n = attempt->get<qint64>();
  // The range is checked on the 64-bit value, before the cast to int. Otherwise 4294967297 would
  // narrow to 1 and pass as a first attempt.
  if (n < 0 || n > kMaxAttempt)
    throw std::runtime_error("local_rescue_marker attempt out of range: " + std::to_string(n) + " (must be 0.." +
                             std::to_string(kMaxAttempt) + ")");
  LocalRescueMarker marker;
  marker.phase = QString::fromStdString(phase->get<std::string>());
  marker.attempt = static_cast<int>(n);
  marker.startedAtMs = started->get<qint64>();
  // The error text is optional: a value of another type is ignored and does not make the marker
  // invalid.
  if (const auto error = json.find("lastError"); error != json.end() && error->is_string())
    marker.lastError = QString::fromStdString(error->get<std::string>());
  return marker;
}

std::optional<LocalRescueMarker> LocalRescueMarker::readFrom(const QString& path) {
  try {
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone looks missing. The isSymLink test
    // keeps such a link in play: opening it throws, and the catch below removes it.
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    if (info.size() > kMaxBytes) {
      appLog(kTag + QStringLiteral("file too large (%1B > %2B); treating as corrupt + clearing")
                        .arg(info.size())
                        .arg(kMaxBytes),
             LogLevel::warning);
      discard(path);
      return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    // Reads at most one byte past the limit, which bounds the memory used even if the file grew
    // after the size check.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    file.close();
    if (bytes.trimmed().isEmpty()) {
      appLog(kTag + QStringLiteral("empty marker file; treating as corrupt + clearing"), LogLevel::warning);
      discard(path);
      return std::nullopt;
    }
    const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!json.is_object()) {
      appLog(kTag + QStringLiteral("non-object JSON (%1); treating as corrupt + clearing").arg(kindOf(json)),
             LogLevel::warning);
      discard(path);
      return std::nullopt;
    }
    return fromJson(json);
  } catch (...) {
    // Open errors, malformed JSON and the exceptions of fromJson all arrive here, so a file that
    // merely could not be opened is discarded as well.
    appLog(kTag + QStringLiteral("readFrom non-fatal (%1); treating as no pending rescue")
                      .arg(describeException(std::current_exception())),
           LogLevel::warning);
    discard(path);
    return std::nullopt;
  }
}

QCoro::Task<bool> LocalRescueMarker::writeTo(QString path, LocalRescueMarker marker) {
  try {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
      if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create the folder");
      // Only a folder made here gets owner-only permissions; one that already exists keeps its
      // own.
      QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const std::string text = marker.toJson().dump();
    auto writing = writeBytesAtomically(path, QByteArray::fromStdString(text));
    co_await std::move(writing);
    co_return true;
  } catch (...) {
    appLog(kTag + QStringLiteral("writeTo failed (path=%1): %2\n (fail-open; crash-resume may be unavailable, user "
                                 "can still manually retry)")
                      .arg(path, describeException(std::current_exception())),
           LogLevel::warning);
    co_return false;
  }
}

bool LocalRescueMarker::clearAt(const QString& path) {
  const QFileInfo info(path);
  // A link without a target counts as present here too, and remove() takes away the link itself. A
  // path with nothing at it is already a success.
  if (!info.exists() && !info.isSymLink()) return true;
  QFile file(path);
  if (file.remove()) return true;
  appLog(kTag + QStringLiteral("clearAt failed (path=%1): %2\n (fail-open)").arg(path, file.errorString()),
         LogLevel::warning);
  return false;
}

}  // namespace quorvex
