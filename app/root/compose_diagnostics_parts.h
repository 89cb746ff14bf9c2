#pragma once
// What the diagnostics composition's files share among themselves.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "models/enums/screen_enums.h"
#include "screens/home/home_sources.h"

namespace quorvex {

class AppContext;

namespace diagnostics_parts {

// The rescue help for one kind over `host`, unless the caller or the help's
// relevance is gone by the time the folders are known.
QCoro::Task<LocalRescueHelpOutcome> showLocalRescueHelp(AppContext* context, QPointer<QWidget> host,
                                                  LocalRescueHelpReason kind, std::function<bool()> stillRelevant);

}  // namespace diagnostics_parts
}  // namespace quorvex
