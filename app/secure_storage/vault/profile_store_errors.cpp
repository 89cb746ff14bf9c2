/*
 * Gives each failure of the profile store a what() text that is fixed at construction and encoded
 * as UTF-8. Values a handler may want, such as a scope, a profile id or a timeout, are kept beside
 * it as members, so nobody has to parse the text. A helper names the C++ type of a failure without
 * showing its message.
 */
#include "secure_storage/vault/profile_store_errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "foundation/async/duration_text.h"

namespace quorvex {

namespace {
std::string utf8(const QString& text) {
  return text.toStdString();
}
}  // namespace

// The base class is initialised before scope_, so the text is built from scope before the move
// empties it.
ProfileWriteOwnerLostException::ProfileWriteOwnerLostException(QString scope)
    : std::runtime_error(utf8(QStringLiteral("ProfileWriteOwnerLostException(%1)").arg(scope))),
      scope_(std::move(scope)) {}

SecureProfileValidationUnavailableException::SecureProfileValidationUnavailableException(
    qint64 profileId)
    : std::runtime_error(
          utf8(QStringLiteral("SecureProfileValidationUnavailableException(profileId=%1)")
                   .arg(profileId))),
      profileId_(profileId) {}

VaultPreflightNotReadyException::VaultPreflightNotReadyException(QString message,
                                                                 std::chrono::milliseconds timeout)
    : std::runtime_error(utf8(QStringLiteral("VaultPreflightNotReadyException: ") + message)),
      timeout_(timeout) {}

LegacyPlaintextIoBusyException::LegacyPlaintextIoBusyException(QString scope, qint64 profileId,
                                                               std::chrono::milliseconds budget)
    : std::runtime_error(utf8(QStringLiteral("LegacyPlaintextIoBusyException: stable legacy "
                                             "plaintext I/O is temporarily owned by another "
                                             "operation (scope=%1, profileId=%2, budget=%3)")
                                  .arg(scope)
                                  .arg(profileId)
                                  .arg(formatDuration(budget)))),
      profileId_(profileId) {}

// message() decodes what() as UTF-8, so the text must go in through utf8() to come back unchanged.
ProfileFormatException::ProfileFormatException(const QString& message)
    : std::runtime_error(utf8(message)) {}

VaultFormatError::VaultFormatError(const QString& message) : std::runtime_error(utf8(message)) {}

QString exceptionTypeName(const std::exception& error) {
  int status = 0;
  // The returned buffer is malloc memory, hence free() below; on failure it is null, which free()
  // accepts, and the mangled name is used.
  char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(error).name());
  std::free(demangled);
  return name;
}

ProfileStoreStateError::ProfileStoreStateError(const QString& message)
    : std::logic_error(utf8(message)) {}

}  // namespace quorvex
