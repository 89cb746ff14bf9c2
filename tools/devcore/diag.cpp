/*
 * Writes one prefixed line to standard error and flushes it.
 */
#include "diag.h"

#include <cstdio>

namespace devcore {

void diag(const std::string& message) {
  std::fprintf(stderr, "[devcore] %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace devcore
