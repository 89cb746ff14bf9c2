#pragma once
// The one test of whether a JSON key names a secret. Settings salvage, the
// damaged-column reporter and the log bundle all ask it, so a value under
// such a key is never written out as it stands.
#include <QStringView>

#include "foundation/json/json.h"

namespace quorvex {

bool isSensitiveKey(QStringView key);

// True when a key anywhere inside `value` (maps and lists, walked) looks like a
// secret. A walk that fails answers true, so nothing is shown on a doubt.
bool containsSensitiveKey(const Json& value);

}  // namespace quorvex
