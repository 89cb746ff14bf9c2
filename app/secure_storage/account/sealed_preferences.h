#pragma once
// Preference values kept sealed with the local data key: any sealed value
// (sealed_text.h), the cached user record and the WebDAV password.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/account/account_storage_base.h"

namespace quorvex {

// A preference value kept sealed (sealed_text.h), as read back.
struct SealedPreferenceRead {
  enum class Status { absent, text, notText, unreadable };
  Status status = Status::absent;
  // The plain value, with Status::text.
  std::optional<QString> text;
  // Why the value could not be opened, with Status::unreadable.
  QString error;
};

class SealedPreferences : public AccountStoragePart,
                          public std::enable_shared_from_this<SealedPreferences> {
 public:
  using AccountStoragePart::AccountStoragePart;

  // `plain` sealed for storing; throws when the local data key is unavailable.
  QCoro::Task<QString> sealForPreferences(QString plain);
  // A sealed value is opened; a plain one an earlier version left is answered
  // and rewritten sealed unless it changed meanwhile (`sealPlain` false
  // leaves it as it is: a clear about to remove it). A value that cannot be
  // opened (another machine's, damaged) is answered as unreadable, never thrown.
  QCoro::Task<SealedPreferenceRead> readSealed(QString key, bool sealPlain = true);
  // The stored user record (JSON object), or none; a failure is logged once.
  QCoro::Task<std::optional<Json>> readUserInfo(bool sealPlain = true);

  // An empty password removes the entry.
  QCoro::Task<bool> saveDavPassword(QString password);
  QCoro::Task<std::optional<QString>> getDavPassword();

 private:
  QCoro::Task<> sealPlainInPlace(QString key, QString plain);

  bool userInfoWarningLogged_ = false;
};

}  // namespace quorvex
