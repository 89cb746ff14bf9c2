#pragma once
// The state's Brightness and the kit's colour-scheme Brightness are two
// enumerations of one name in one namespace. A screen needs both headers,
// so it sees the state's under another name. Include the state through this
// header in every screen file, before any other state header.
#define Brightness StateBrightness
#include "state/derived_state.h"
#include "state/group_rules.h"
#include "state/state_container.h"
#undef Brightness
