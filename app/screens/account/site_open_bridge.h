#pragma once
// The API client's link opener (browser, else clipboard) with its own notice
// off, answering the result's name. Kept apart because the API client's
// result type and the enumeration catalogue's OpenUrlResult cannot meet in
// one translation unit yet.
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

QCoro::Task<QString> openUrlQuietly(QString url);
// The same for a link the user asked for: without a browser the link is
// copied and a toast says so, as on the payment page.
QCoro::Task<QString> openUrlOrCopy(QString url);

}  // namespace quorvex
