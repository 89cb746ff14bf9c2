/*
 * Finds and renders interface texts for the current locale. Loading a locale settles its name,
 * registers the best table that can be read and then announces the change; each lookup goes from
 * the current name to a table to an entry, and falls back to the caller's default text when one is
 * lacking. The shared State, reached through the AppContext service, owns the tables in built,
 * while index only points at them. A table read ahead on another thread enters State only when
 * loadMessageCatalog takes its result.
 */
#include "l10n/localized_message.h"

#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <map>

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "models/supported_locales.h"
#include "foundation/async/failure.h"

namespace quorvex {

struct MessageCatalogService::State {
  // std::map leaves its elements in place when others are added, so the pointers held in index
  // stay valid. A container that moves its elements as it grows would leave them dangling.
  std::map<QString, MessageCatalog> built;  // tables built so far, by exact name
  // The registry: created at the first successful registration.
  struct Index {
    QHash<QString, const MessageCatalog*> tables;
    // The last name looked up and its answer, null included, so that the set of names is not
    // searched again for every text.
    std::optional<QString> lastLocaleName;
    const MessageCatalog* lastTable = nullptr;
  };
  std::optional<Index> index;
  std::optional<QString> currentLocaleName;
  QSet<QString> reportedMissingKeys;
  LocaleNotifier notifier;
};

MessageCatalogService::MessageCatalogService() : state_(std::make_unique<State>()) {}
MessageCatalogService::~MessageCatalogService() = default;

namespace {

MessageCatalogService::State& state() { return AppContext::current().service<MessageCatalogService>().state(); }

QString& currentName(MessageCatalogService::State& s) {
  // Asking for the name also sets it: before any locale is loaded it becomes en_US.
  if (!s.currentLocaleName) s.currentLocaleName = QStringLiteral("en_US");
  return *s.currentLocaleName;
}

// Language and region codes the IANA registry has replaced.
QString preferredRegion(const QString& region) {
  static const QHash<QString, QString> replaced = {{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"},
                                                   {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  return replaced.value(region, region);
}

// The name a locale is loaded under.
QString loadedName(const AppLocale& locale) {
  AppLocale preferred = locale;
  preferred.languageCode = canonicalLanguageCode(locale.languageCode);
  // The replacement table holds upper-case codes, so this turns country DD into DE but leaves dd
  // as it is.
  if (preferred.countryCode) preferred.countryCode = preferredRegion(*preferred.countryCode);
  return canonicalLocaleName(preferred.name());
}

// The table registerMessageCatalog tries first for a name.
std::optional<QString> firstTableFor(const QString& localeName) {
  // Matches twice, in the same way as registerMessageCatalog: the name first, then the canonical
  // form of what was found. If the two drifted apart, the table read ahead would not be the one
  // registered.
  const auto matched = matchLocaleName(localeName, catalogLocaleNames());
  if (!matched) return std::nullopt;
  return matchLocaleName(canonicalLocaleName(*matched), catalogLocaleNames());
}

const MessageCatalog* currentTable(MessageCatalogService::State& s) {
  if (!s.index) return nullptr;
  auto& index = *s.index;
  const QString& name = currentName(s);
  if (index.lastLocaleName && *index.lastLocaleName == name) return index.lastTable;
  // Only registered names are searched. When none fits, the name itself is looked up, misses too,
  // and the null is remembered like any other answer.
  const QString matched = matchLocaleName(name, index.tables.keys()).value_or(name);
  index.lastLocaleName = name;
  index.lastTable = index.tables.value(matched, nullptr);
  return index.lastTable;
}

const MessageEntry* entryFor(const QString& key, bool explicitKey) {
  auto& s = state();
  const MessageCatalog* table = currentTable(s);
  if (!table) return nullptr;
  const MessageEntry* entry = table->find(key);
  // A by-name lookup of a text that is no key is normal; a named key that
  // the table lacks is a fault worth one line.
  if (!entry && explicitKey && !s.reportedMissingKeys.contains(key)) {
    // Remembering the key keeps a text that is drawn often from filling the log. The set survives
    // a change of language, so a key is reported once even when several tables lack it.
    s.reportedMissingKeys.insert(key);
    appLog(QStringLiteral("[l10n] no message \"%1\" in the %2 table; the default text is shown")
               .arg(key, table->localeName),
           LogLevel::warning);
  }
  return entry;
}

}  // namespace

QString localizedMessage(const QString& defaultText, const QString& key, const QStringList& arguments) {
  // Without a key the default text itself serves as the key, and a miss stays silent.
  const bool explicitKey = !key.isEmpty();
  const MessageEntry* entry = entryFor(explicitKey ? key : defaultText, explicitKey);
  // Without a table entry the default text still takes its arguments.
  if (!entry) return arguments.isEmpty() ? defaultText : fillPlaceholders(defaultText, arguments);
  return entry->render(arguments, currentName(state()));
}

QString localizedMessage(const char* defaultText, const char* key, const QStringList& arguments) {
  // A null key counts as an empty one, which means a lookup by the default text.
  return localizedMessage(QString::fromUtf8(defaultText), QString::fromLatin1(key ? key : ""), arguments);
}

QString nothingYetMessage(const QString& title) {
  QString noun = title;
  // Only the first letter is lowered, so Rule Sets becomes rule Sets. The check matters because an
  // empty title has no first character to write to.
  if (!noun.isEmpty()) noun[0] = noun[0].toLower();
  return localizedMessage(QStringLiteral("No {x} yet"), QStringLiteral("nullTip"), {noun});
}

QString pluralMessage(double count, const QString& key, const PluralForms& englishForms) {
  const QString countString = countText(count);
  if (const MessageEntry* entry = entryFor(key, true)) return entry->render({countString}, currentName(state()));
  return selectPluralForm(currentName(state()), count, englishForms);
}

QString pluralMessage(double count, const QString& key, const PluralForms& englishForms, const QStringList& more) {
  // The count comes first and the values in more follow it; the table entry and the English form
  // both receive this same list.
  const QStringList arguments = QStringList{countText(count)} + more;
  if (const MessageEntry* entry = entryFor(key, true)) return entry->render(arguments, currentName(state()));
  return fillPlaceholders(selectPluralForm(currentName(state()), count, englishForms), arguments);
}

const MessageCatalog* findMessageCatalog(const QString& localeName) {
  if (!catalogLocaleNames().contains(localeName)) return nullptr;
  auto& s = state();
  auto it = s.built.find(localeName);
  // The first request reads the table and later ones reuse it. If reading throws, nothing has been
  // stored, so the next call tries again.
  if (it == s.built.end()) it = s.built.emplace(localeName, readMessageCatalog(localeName)).first;
  return &it->second;
}

bool isLocaleSupported(const QString& localeName) {
  try {
    // Supported means listed and readable, so this really loads the table. A findMessageCatalog
    // call after a true answer gets the stored one without reading again.
    return findMessageCatalog(localeName) != nullptr;
  } catch (...) {
    appLog(QStringLiteral("[l10n] table %1 unreadable: %2").arg(localeName, describeException(std::current_exception())), LogLevel::error);
    return false;
  }
}

// True says that the name matched a listed table, not that a table could be read.
bool registerMessageCatalog(const QString& localeName) {
  const auto matched = matchLocaleName(localeName, catalogLocaleNames());
  if (!matched) return false;
  auto& s = state();
  if (!s.index) s.index.emplace();
  auto& index = *s.index;
  if (index.tables.contains(*matched)) return true;
  const QString canonical = canonicalLocaleName(*matched);
  // Only the best match is read (reading every table cost the first window
  // milliseconds); an unreadable one gives way to the next best.
  QStringList candidates = catalogLocaleNames();
  const MessageCatalog* table = nullptr;
  while (!table) {
    const auto found = matchLocaleName(canonical, candidates);
    if (!found) break;
    table = isLocaleSupported(*found) ? findMessageCatalog(*found) : nullptr;
    // Each attempt takes its name off the list, so the loop must end. If zh_CN cannot be read, the
    // search goes on to zh and then fallback, where those are listed.
    candidates.removeAll(*found);
  }
  if (table) {
    index.tables.insert(*matched, table);
    index.tables.insert(canonical, table);
    // The remembered answer for this name may be a null or a looser match from before the
    // registration. Dropping it makes the next lookup search again.
    if (index.lastLocaleName == *matched) {
      index.lastLocaleName.reset();
      index.lastTable = nullptr;
    }
  }
  return true;
}

std::optional<QFuture<MessageCatalog>> readMessageCatalogAhead(const AppLocale& locale) {
  const std::optional<QString> table = firstTableFor(loadedName(locale));
  if (!table) return std::nullopt;
  // The name is copied into the task, since the local optional is gone by the time the task may
  // run.
  return QtConcurrent::run([name = *table] { return readMessageCatalog(name); });
}

AppMessages loadMessageCatalog(const AppLocale& locale) { return loadMessageCatalog(locale, std::nullopt); }

AppMessages loadMessageCatalog(const AppLocale& locale, std::optional<QFuture<MessageCatalog>> readAhead) {
  const QString name = loadedName(locale);
  if (readAhead) {
    try {
      // This waits for the task to finish and rethrows what it threw.
      MessageCatalog table = readAhead->result();
      auto& built = state().built;
      // A table already in built is left alone, because the index may point at it.
      if (!built.contains(table.localeName)) built.emplace(table.localeName, std::move(table));
    } catch (...) {
      // Read again below, where the fault is told.
    }
  }
  // The order matters: receivers of localeChanged fetch their texts at once, so the table and the
  // current name must both be in place before the signal goes out.
  registerMessageCatalog(name);
  auto& s = state();
  s.currentLocaleName = name;
  emit s.notifier.localeChanged(name);
  return AppMessages();
}

QString currentLocaleName() { return currentName(state()); }

LocaleNotifier& localeNotifier() { return state().notifier; }

QMetaObject::Connection connectRetranslate(QObject* receiver, std::function<void()> retranslate) {
  // With receiver as the context object, Qt ends the connection when it is destroyed, so
  // retranslate is not called on a widget that is gone.
  return QObject::connect(&localeNotifier(), &LocaleNotifier::localeChanged, receiver,
                          [retranslate = std::move(retranslate)](const QString&) { retranslate(); });
}

const QList<AppLocale>& supportedAppLocales() {
  static const QList<AppLocale> locales = {
      {QStringLiteral("en"), std::nullopt, std::nullopt},
      {QStringLiteral("ja"), std::nullopt, std::nullopt},
      {QStringLiteral("ru"), std::nullopt, std::nullopt},
      {QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")},
  };
  return locales;
}

// Only the language is asked about; script and country play no part.
bool messageCatalogDelegateSupports(const AppLocale& locale) { return supportsLocale(locale.languageCode); }

}  // namespace quorvex
