#pragma once
// The generic guidance of the start-up failure screen for a category, with
// the causes and steps of other platforms left out.
#include <QString>
#include <QStringList>

#include "models/enums/startup_enums.h"

namespace quorvex {

struct StartupGuidance {
  QString title;
  QString summary;
  QStringList causes;
  QStringList steps;
};

StartupGuidance genericStartupGuidance(StartupErrorCategory category, const QString& platform);

}  // namespace quorvex
