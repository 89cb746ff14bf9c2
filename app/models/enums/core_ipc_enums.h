#pragma once
// The event types of the core's messages; the wire text of each is the
// member name. The catalogue of the core's methods is `CoreAction`.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(CoreEventType, log, delay, request, loaded, crash);

}  // namespace quorvex
