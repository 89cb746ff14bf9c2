#pragma once
// Looking a text up in the current language.
//
//   label->setText(localizedMessage(QStringLiteral("Network speed"), QStringLiteral("networkSpeed")));
//   localizedMessage(QStringLiteral("rule"));   // the text itself is the key: "Rule" / "规则"
//   pluralMessage(3, QStringLiteral("hoursAgo"),
//                 {QStringLiteral("1 hour ago"), {}, {}, QStringLiteral("{x} hours ago")});
//
// The English text passed is also the default: without a table for the
// current language, or without an entry, it is what the caller gets. The
// state (tables, index, current language) lives in the AppContext.
#include <QList>
#include <QObject>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/locale_names.h"
#include "l10n/message_catalog.h"

namespace quorvex {

class AppContext;

// The arguments fill the named placeholders in order: "{x}", then "{y}",
// then "{z}"; a count goes in as its text (countText), with no plural form.
QString localizedMessage(const QString& defaultText, const QString& key = {},
                         const QStringList& arguments = {});
// The same lookup for texts written in the source: UTF-8 English, ASCII key.
QString localizedMessage(const char* defaultText, const char* key, const QStringList& arguments = {});
// The count is the message's argument; `englishForms` serve when the
// current language has no entry.
QString pluralMessage(double count, const QString& key, const PluralForms& englishForms);
// The same with more arguments: "{y}" and "{z}" take `more`.
QString pluralMessage(double count, const QString& key, const PluralForms& englishForms, const QStringList& more);
// "No … yet" for a list's title (such as "Connections"): the title goes in
// mid-sentence, so its first letter is lowered ("No connections yet").
QString nothingYetMessage(const QString& title);

// The accessor that loading returns; screens may also call the free
// functions directly.
class AppMessages {
 public:
  QString text(const QString& defaultText, const QString& key = {}, const QStringList& args = {}) const {
    return localizedMessage(defaultText, key, args);
  }
};

// Loads a language (its canonical name becomes the current one, whether or
// not a table serves it) and announces the change.
AppMessages loadMessageCatalog(const AppLocale& locale);
// Starts reading, on a worker, the table loadMessageCatalog(locale) reads
// first; needs no context, so it can start before the toolkit does. Handed
// to loadMessageCatalog, the read is taken instead of made again (a failed
// one is simply made again, and told as ever).
std::optional<QFuture<MessageCatalog>> readMessageCatalogAhead(const AppLocale& locale);
AppMessages loadMessageCatalog(const AppLocale& locale, std::optional<QFuture<MessageCatalog>> readAhead);
bool registerMessageCatalog(const QString& localeName);
// True when a table has exactly this name ("zh_CN", "en"; not "zh" or "en_US").
bool isLocaleSupported(const QString& localeName);
// The table named exactly so, built on first use; none for other names.
const MessageCatalog* findMessageCatalog(const QString& localeName);
QString currentLocaleName();

// en, ja, ru, zh_CN: the languages the interface offers.
const QList<AppLocale>& supportedAppLocales();
// The toolkit's question: is any language of this locale offered?
bool messageCatalogDelegateSupports(const AppLocale& locale);

// Emits localeChanged after every load; screens retranslate on it.
class LocaleNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void localeChanged(const QString& localeName);
};
LocaleNotifier& localeNotifier();
// Runs `retranslate` after every change of language while `receiver` lives.
QMetaObject::Connection connectRetranslate(QObject* receiver, std::function<void()> retranslate);

// The per-context state behind the lookups.
class MessageCatalogService {
 public:
  MessageCatalogService();
  ~MessageCatalogService();

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
