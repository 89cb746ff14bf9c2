#pragma once
// The dashboard's inputs the screenshots share: the state with one current
// line configuration, set up, and a start press that is always taken.
#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "screens/home/home_sources.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"

namespace quorvex::samples {

struct Dashboard {
  StateContainer state;
  DerivedState derived{state};
  AppDebouncer debouncer;
  HomeSources sources;

  Dashboard() {
    Profile profile;
    profile.id = 1;
    state.profilesProvider.set({profile});
    state.currentProfileIdProvider.set(qint64(1));
    state.initProvider.set(true);
  }
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;
  // The start request's debounce is cancelled with the sample.
  ~Dashboard() { debouncer.cancel(FunctionTag::updateStatus); }

  HomeContext context() {
    HomeContext home{state, derived, debouncer, sources, {}};
    home.ports.updateStatus = [](bool) -> QCoro::Task<StartRequestOutcome> {
      co_return StartRequestOutcome::accepted;
    };
    return home;
  }
};

}  // namespace quorvex::samples
