#pragma once
// The worker helpers live in foundation/async; this name stays for the
// files that still include it from here.
#include "foundation/async/worker.h"
