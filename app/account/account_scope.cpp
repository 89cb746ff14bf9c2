/*
 * Turns an e-mail address into a stable per-account key, puts such a key into file names, and
 * reads stored preferences back as JSON whatever their type.
 */
#include "account/account_scope.h"

#include <QCryptographicHash>

#include "platform/preferences_store.h"

namespace quorvex {

QString normalizeEmail(const QString& email) { return email.trimmed().toLower(); }

QString accountScopeKey(const QString& email) {
  // Trimming and lower-casing come before hashing, so letter case or stray spaces cannot give one
  // account two keys.
  const QByteArray input = QByteArrayLiteral("quorvex|") + normalizeEmail(email).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().left(32));
}

QString accountScopedFileName(const QString& path, const QString& scopeKey) {
  // Cuts exactly four characters, so the path must end in an extension like ".bin".
  return path.left(path.size() - 4) + "." + scopeKey + ".bin";
}

std::optional<nlohmann::ordered_json> readRawPreference(const PreferencesStore& prefs,
                                                        const QString& key) {
  if (!prefs.containsKey(key)) return std::nullopt;
  if (auto text = prefs.getString(key)) return nlohmann::ordered_json(text->toStdString());
  if (auto b = prefs.getBool(key)) return nlohmann::ordered_json(*b);
  if (auto n = prefs.getInt(key)) return nlohmann::ordered_json(*n);
  if (auto list = prefs.getStringList(key)) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& item : *list) array.push_back(item.toStdString());
    return array;
  }
  // A key held under some other type answers none, just like an absent key.
  return std::nullopt;
}

}  // namespace quorvex
