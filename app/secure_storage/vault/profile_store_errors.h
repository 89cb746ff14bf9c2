#pragma once
// Failures of the secure profile store, with the texts its callers and logs
// show.
#include <QString>
#include <chrono>
#include <stdexcept>

namespace quorvex {

// The caller no longer owns the profile write; scope names the step and the
// profile ("save.beforeCommit#42").
class ProfileWriteOwnerLostException : public std::runtime_error {
 public:
  explicit ProfileWriteOwnerLostException(QString scope);
  const QString& scope() const { return scope_; }

 private:
  QString scope_;
};

// A refresh may not fall back to a plaintext validation while the encrypted
// last good configuration is provably usable.
class SecureProfileValidationUnavailableException : public std::runtime_error {
 public:
  explicit SecureProfileValidationUnavailableException(qint64 profileId);
  qint64 profileId() const { return profileId_; }

 private:
  qint64 profileId_;
};

// Nothing reached the core: its ready gate timed out before the send.
class VaultPreflightNotReadyException : public std::runtime_error {
 public:
  VaultPreflightNotReadyException(QString message, std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

// The stable legacy plaintext is being deleted or written by someone else.
class LegacyPlaintextIoBusyException : public std::runtime_error {
 public:
  LegacyPlaintextIoBusyException(QString scope, qint64 profileId, std::chrono::milliseconds budget);
  qint64 profileId() const { return profileId_; }

 private:
  qint64 profileId_;
};

// The configuration itself was refused (content gate, the core's verdict).
class ProfileFormatException : public std::runtime_error {
 public:
  explicit ProfileFormatException(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// A sealed pack or sidecar that does not meet its format.
class VaultFormatError : public std::runtime_error {
 public:
  explicit VaultFormatError(const QString& message);
};

// A state the store's own bookkeeping should have ruled out.
class ProfileStoreStateError : public std::logic_error {
 public:
  explicit ProfileStoreStateError(const QString& message);
};

// The C++ type name of a failure, for log lines that name the kind only.
QString exceptionTypeName(const std::exception& error);

}  // namespace quorvex
