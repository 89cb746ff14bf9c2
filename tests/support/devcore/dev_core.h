#pragma once
// The development core under a test's context: brought up the way the
// client does it (connect, init, capabilities) and shut down again, waiting
// for its process to end.
#include "foundation/app_context.h"

namespace quorvex::test {

// False when the build has no development core, or it did not connect.
bool startDevCoreIn(AppContext& context);
void stopDevCoreIn(AppContext& context);

}  // namespace quorvex::test
