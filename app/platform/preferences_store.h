#pragma once
// The client's key-value preferences: one JSON file in the support folder,
// read once per process into memory. Reads answer from memory; writes and
// removals change memory at once and then rewrite the file atomically, and
// their result says whether the file now holds the change.
//
//   auto& prefs = AppContext::current().service<PreferencesStore>();
//   co_await prefs.open();                      // throws when unavailable
//   auto id = prefs.getString("client_installation_id");
//   bool flushed = co_await prefs.setInt("version", 2);
//
// Keys are given without the storage prefix ("quorvex."); the store adds it
// in the file and strips it again. Entries in the file without the prefix
// are kept as they are but not offered to the application.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

// A preferences file that could not be read as it stood: where its bytes
// were kept, and what of it could still be read.
struct PreferencesDamage {
  // "<file>.corrupt-<ms>", where the damaged bytes are set aside.
  QString keptAs;
  // The application keys read from the damaged file, and for a key whose
  // text held a JSON object, "key.member" for each member kept.
  QStringList keptKeys;
};

class PreferencesStore : public QObject {
  Q_OBJECT
 public:
  static QString keyPrefix() { return QStringLiteral("quorvex."); }
  static QString fileName() { return QStringLiteral("shared_preferences.json"); }

  explicit PreferencesStore(AppContext& context);
  ~PreferencesStore() override;

  // Loads the file on first use; callers that arrive while it loads share
  // that load. A failure (no support folder, unreadable file) is not kept:
  // the next call tries again. A file that is not a JSON object loads with
  // what can still be read of it (the complete members before the damage,
  // salvageJsonObjectPrefix) and is written again at once, the damaged
  // bytes moved aside as "<file>.corrupt-<ms>"; damage() tells it.
  QCoro::Task<void> open();
  // The damage the first load of this process found; none for a sound file.
  const std::optional<PreferencesDamage>& damage() const { return damage_; }
  bool isOpen() const { return opened_; }
  // True once the context closes or the store is destroyed: a write answered
  // then never landed, and new writes are refused.
  bool isClosing() const { return closing_; }

  // The file's full path; throws when the support folder is unavailable.
  QCoro::Task<QString> filePath();

  // Reads from memory. A missing key, a value of another type, or a store
  // that is not open yet all answer none.
  std::optional<QString> getString(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool containsKey(const QString& key) const;
  // Every application key, without the prefix, in file order.
  QStringList keys() const;

  // Memory changes before the first suspension, so a caller that does not
  // wait still sees its value on the next read. The result is true once the
  // file on disk holds the change; false when it could not be written or the
  // store could not be opened.
  QCoro::Task<bool> setString(const QString& key, const QString& value);
  QCoro::Task<bool> setInt(const QString& key, qint64 value);
  QCoro::Task<bool> setBool(const QString& key, bool value);
  QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<bool> remove(QString key);
  // Several keys in one write of the file: memory holds them all before the
  // first suspension, and the file takes them together or not at all.
  using Value = std::variant<QString, qint64, bool, QStringList>;
  QCoro::Task<bool> setValues(std::vector<std::pair<QString, Value>> values);

  // Lets pending writes land, then reads the file again and replaces memory
  // with it (after the file was repaired underneath the store). False when
  // the file could not be read; memory is then left as it was.
  QCoro::Task<bool> reload();

 private:
  using Json = nlohmann::ordered_json;
  struct Loaded {
    Json entries;
    bool damaged = false;
    QStringList keptKeys;
  };

  const Json* find(const QString& key) const;
  QCoro::Task<bool> put(QString key, Json value);
  QCoro::Task<bool> putAll(std::vector<std::pair<QString, Json>> values);
  // Waits for the write that covers the latest change.
  QCoro::Task<bool> persist();
  static QCoro::Task<void> openOnce(QPointer<PreferencesStore> self);
  static QCoro::Task<void> runWriter(QPointer<PreferencesStore> self);
  static Loaded readFile(const QString& path);
  // Keeps the damage and writes what was read, the damaged file set aside.
  void noteDamage(const Loaded& loaded);
  QCoro::Task<Loaded> load();
  // Answers every waiter "not written" and refuses new writes. The context
  // calls it before destroying anything, so the waiters resume while the
  // services they belong to still live.
  void close();

  AppContext& context_;
  bool opened_ = false;
  QString path_;
  Json entries_ = Json::object();
  // The file on disk could not be parsed; keep it aside before replacing it.
  bool damaged_ = false;
  // Where it goes, named when the damage was found.
  QString damagedCopy_;
  std::optional<PreferencesDamage> damage_;
  bool closing_ = false;
  int closingHook_ = 0;

  SingleFlight<void> opening_;
  bool writing_ = false;
  quint64 changeSeq_ = 0;
  quint64 writtenSeq_ = 0;
  struct PendingWrite {
    quint64 seq;
    Completer<bool> done;
  };
  std::vector<PendingWrite> pendingWrites_;
  std::vector<Completer<void>> idleWaiters_;
};

}  // namespace quorvex
