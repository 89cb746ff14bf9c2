#pragma once
// The help page's questions: which platform lists which, and the entries
// this build carries.
#include <QList>
#include <QString>

#include "models/enums/screen_enums.h"

namespace quorvex {

// Whether an entry for `audience` is listed on this platform; the desktop
// entries serve Windows, macOS and Linux alike.
enum class HelpPlatform { linux, windows, macos, android };
bool faqListedOn(FaqAudience audience, HelpPlatform platform);

struct HelpFaqEntry {
  QString question;
  QString answer;
  FaqAudience audience = FaqAudience::all;
};

// The entries this build carries, in the page's order, in the interface's
// language. Entries only other platforms list are not carried.
QList<HelpFaqEntry> helpFaqEntries();

}  // namespace quorvex
