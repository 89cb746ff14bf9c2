#pragma once
// The language of the interface: the user's setting when it names one,
// otherwise the system's, matched against the languages the client offers.
#include <QString>
#include <optional>

#include "l10n/locale_names.h"

namespace quorvex {

// `systemName` is the system locale's name ("zh_CN", "en_US", "C"). A
// system language the client does not offer gives English; a country it does
// not offer gives the offered one of the same language (zh_TW -> zh_CN).
AppLocale interfaceLocale(const std::optional<QString>& setting, const QString& systemName);

}  // namespace quorvex
