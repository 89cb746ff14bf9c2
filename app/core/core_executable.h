#pragma once
// Where the proxy core's executable lives: next to the client's own
// executable, whatever folder the client was started from and whatever link
// it was started through.
#include <QString>

namespace quorvex {

// "<folder of the resolved client executable>/QuorvexCore"; computed afresh on
// every call, without testing whether the file exists.
QString coreExecutablePath();

// The two resets of the start-up recovery state that concern the core. The
// recovery controller owns the state and decides when to call them; any
// type with these fields will do.
template <class Recovery>
void clearMissingCoreAdvice(Recovery& recovery) {
  recovery.missingCoreAdvice.reset();
}

template <class Recovery>
void endRecoveryEpisode(Recovery& recovery) {
  recovery.episodeStart.reset();
  recovery.hardCapSurfaced = false;
}

}  // namespace quorvex
