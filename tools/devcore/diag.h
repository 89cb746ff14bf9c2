#pragma once
// Diagnostics on standard error. The client logs every chunk of our stderr as
// a warning, so only real trouble goes here; routine lines are log events.
#include <string>

namespace devcore {

void diag(const std::string& message);

}  // namespace devcore
