#pragma once
// Every enumeration of the catalogue except the core message ones, which
// live in core_ipc_enums.h.
#include "models/enums/core_enums.h"
#include "models/enums/foundation_enums.h"
#include "models/enums/profiles_enums.h"
#include "models/enums/screen_enums.h"
#include "models/enums/secure_storage_enums.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"
#include "models/enums/startup_enums.h"
#include "models/enums/tun_proxy_enums.h"
