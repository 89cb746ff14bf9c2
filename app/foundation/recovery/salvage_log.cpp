#include "foundation/recovery/salvage_log.h"

#include <cxxabi.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <typeinfo>

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"

namespace quorvex {

namespace {

QString demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString out = QString::fromLatin1(status == 0 && readable ? readable : name);
  std::free(readable);
  return out;
}

QString valueText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

QString truncateForLog(const QString& text, int length) {
  if (text.size() <= length) return text;
  return text.left(length) + QChar(0x2026);
}

QString describeJsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::boolean: return QStringLiteral("boolean");
    case Json::value_t::string: return QStringLiteral("string");
    case Json::value_t::array: return QStringLiteral("array");
    case Json::value_t::object: return QStringLiteral("object");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return QStringLiteral("number");
    default: return QString::fromLatin1(value.type_name());
  }
}

QString summariseValueForLog(const Json& value) {
  try {
    if (value.is_object()) {
      QStringList keys;
      for (auto it = value.begin(); it != value.end() && keys.size() < 10; ++it)
        keys << QString::fromStdString(it.key());
      return QStringLiteral("type=object count=%1 keys=%2").arg(value.size()).arg(keys.join(u','));
    }
    if (value.is_array()) return QStringLiteral("type=array count=%1").arg(value.size());
    const QString text = QString::fromStdString(value.dump());
    // A URL loses its user information and query, an e-mail is masked.
    return QStringLiteral("type=%1 length=%2 raw=%3")
        .arg(describeJsonKind(value))
        .arg(text.size())
        .arg(truncateForLog(maskSecretsInLine(text), 120));
  } catch (const std::exception& e) {
    const QString type = demangled(typeid(e).name());
    appLog(QStringLiteral("[settings-recovery] summary unavailable (%1); using type").arg(type), LogLevel::warning);
    return QStringLiteral("<unencodable:%1>").arg(type);
  }
}

QString errorTypeName(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("none");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangled(typeid(e).name());
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

QString describeErrorForRecovery(const std::exception_ptr& error, const Json& raw, bool whole) {
  try {
    if (containsSensitiveKey(raw)) return errorTypeName(error);
    const QString text = describeException(error);
    return whole ? text : truncateForLog(text, 200);
  } catch (...) {
    const QString type = errorTypeName(error);
    appLog(QStringLiteral("[settings-recovery] error formatting unavailable (%1); using error type").arg(type),
           LogLevel::warning);
    return type;
  }
}

QString valueFingerprint(const Json& value) {
  try {
    const QByteArray digest = QCryptographicHash::hash(valueText(value).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
  } catch (const std::exception& e) {
    return QStringLiteral("<unencodable:%1>").arg(demangled(typeid(e).name()));
  }
}

bool RecoveryLogMemory::remember(const QString& key) {
  if (keys_.contains(key)) return false;
  if (keys_.size() < kCapacity) keys_.insert(key);
  return true;
}

void logSettingsRecoveryOnce(const QString& key, const Json& value, const QString& message) {
  try {
    const QString remembered = key + u':' + valueFingerprint(value);
    if (AppContext::hasCurrent() && !AppContext::current().service<RecoveryLogMemory>().remember(remembered)) return;
    appLog(QStringLiteral("[settings-recovery] ") + message, LogLevel::warning);
  } catch (...) {
    // The recovery line itself failed: there is nowhere left to tell.
  }
}

}  // namespace quorvex
