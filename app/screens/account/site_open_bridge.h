#pragma once
// The API client's link opener (browser, else clipboard) for the screens.
#include <qcoro/qcorotask.h>

#include <QString>

#include "models/enums/service_enums.h"

namespace quorvex {

// With the opener's own notice off: the account screens say the result.
QCoro::Task<OpenUrlResult> openUrlQuietly(QString url);
// For a link the user asked for: without a browser the link is copied and
// a toast says so, as on the payment page. Answers the result's name.
QCoro::Task<QString> openUrlOrCopy(QString url);

}  // namespace quorvex
