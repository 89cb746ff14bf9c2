#pragma once
// Drops the domain patterns in DNS and sniffer lists that the core would
// refuse, so one bad entry of a subscription does not stop the apply.
#include <string>
#include <string_view>

#include "config_build/config_value.h"

namespace quorvex {

bool isValidDomainPattern(std::string_view pattern);

// Replaces container[key] only when something was dropped.
void sanitizePatternList(ConfigValue& container, std::string_view key, bool allowPrefixes,
                         std::string_view label);
void sanitizePolicyKeys(ConfigValue& container, std::string_view key, std::string_view label);

// Works in place on the configuration map and returns it.
ConfigValue& sanitizeDomainPatterns(ConfigValue& config);

}  // namespace quorvex
