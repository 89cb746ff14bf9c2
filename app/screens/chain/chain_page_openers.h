#pragma once
// The chained proxy's and the internal network's pages as other pages open
// them (the advanced settings' chained proxy row, the custom rules'
// internal-network entry); the chain composition installs them in the
// context, on the navigator of the page that asks.
//
//   context.require<ChainPageOpeners>().openInternalNetwork();
#include <functional>

#include "foundation/port_audit.h"

namespace quorvex {

struct ChainPageOpeners {
  using InstalledByComposition = void;
  std::function<void()> openProxyChain;
  std::function<void()> openInternalNetwork;
  QV_PORTS(openProxyChain, openInternalNetwork)
};

}  // namespace quorvex
