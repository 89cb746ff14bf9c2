#pragma once
// The rescue help's run: the two folders it names, then whether it may still
// show; the dialog itself is the screens', handed in as `show`.
//
//   co_await runLocalRescueHelp(context, [w] { return !w.isNull(); }, stillRelevant,
//                               [w](QString installation, QString data) { return showHelp(w, ...); });
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "models/enums/screen_enums.h"

namespace quorvex {

class AppContext;

// The folders (the data folder awaited at most 750 ms, empty when unknown),
// then, while `hostStands` and `stillRelevant` (none: always) hold, `show`
// until the dialog closes. A relevance check that throws withdraws the help.
QCoro::Task<LocalRescueHelpOutcome> runLocalRescueHelp(
    AppContext* context, std::function<bool()> hostStands, std::function<bool()> stillRelevant,
    std::function<QCoro::Task<>(QString installation, QString data)> show);

}  // namespace quorvex
