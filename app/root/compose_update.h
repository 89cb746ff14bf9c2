#pragma once
// The app updates joined to the client: the tools destination's dot while
// an update waits to be installed. The checks themselves are not built yet;
// start-up runs the update service's start checks directly.
//
//   ports.updateBadge = updateBadge(context);
//   watches_ << followUpdateBadge(context, shell);
#include <QPointer>
#include <functional>
#include <memory>

namespace quorvex {

class AppContext;
class AppShell;

std::function<bool()> updateBadge(AppContext& context);

// Redraws the shell's dot on every change of the update state while held.
std::shared_ptr<void> followUpdateBadge(AppContext& context, QPointer<AppShell> shell);

}  // namespace quorvex
