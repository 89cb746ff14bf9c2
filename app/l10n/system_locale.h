#pragma once
// The system's language as the interface offers it, and loading its table
// before anything has read the language setting.
#include <QString>

#include "l10n/locale_names.h"
#include "l10n/localized_message.h"

namespace quorvex {

// `systemName` is the system locale's name ("zh_CN", "en_US", "C"). A
// language the client does not offer gives English; a country it does not
// offer gives the offered one of the same language (zh_TW -> zh_CN).
AppLocale offeredSystemLocale(const QString& systemName);

// Loads the table of the system's language. The process calls it as soon as
// its context exists, so that texts shown before the settings are read (the
// start-up failure screens) are in the user's language; the stored setting
// takes over later.
AppMessages loadSystemMessageCatalog();
AppMessages loadSystemMessageCatalog(const QString& systemName);
// The same table read ahead on a worker, started before the context (and
// the toolkit) exists; the load then takes what was read.
std::optional<QFuture<MessageCatalog>> readSystemMessageCatalogAhead();
AppMessages loadSystemMessageCatalog(std::optional<QFuture<MessageCatalog>> readAhead);

}  // namespace quorvex
