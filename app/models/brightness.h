#pragma once
// Light or dark: what the colour scheme is generated for and what the state
// reports of the window. One enumeration for both.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(Brightness, light, dark);

}  // namespace quorvex
