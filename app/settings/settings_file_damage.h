#pragma once
// What the user is told once when the preferences file could not be read:
// what was reset, what was kept and where the damaged file lies, in the
// interface's language.
//
//   if (const auto& damage = prefs.damage()) banner.setText(settingsFileDamageText(*damage));
#include <QString>

#include "platform/preferences_store.h"

namespace quorvex {

QString settingsFileDamageText(const PreferencesDamage& damage);

}  // namespace quorvex
