#pragma once
// The API client's link opener (browser, else clipboard) with its own notice
// off, answering the result's name. Kept apart because the API client's
// result type and the enumeration catalogue's OpenUrlResult cannot meet in
// one translation unit yet.
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

QCoro::Task<QString> openUrlQuietly(QString url);

}  // namespace quorvex
