#pragma once
// A lean GET of the account status card: the working domain only, no pool
// scan, no session renewal, no meta side effects; bounded in time and size.
// Every result is an ApiOutcome; nothing is thrown.
#include <qcoro/qcorotask.h>

#include "api/api_envelope.h"

namespace quorvex {

class ApiClient;

inline constexpr qint64 kStatusCardMaxBytes = 262144;

QCoro::Task<ApiOutcome> fetchStatusCard(ApiClient* client);

}  // namespace quorvex
