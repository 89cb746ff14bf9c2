#pragma once
// The state headers a screen of this folder reads.
#include "state/derived_state.h"
#include "state/group_rules.h"
#include "state/state_container.h"
