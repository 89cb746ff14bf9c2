#pragma once
// The page each navigation label shows in the running client.
#include <memory>

#include "models/enums/settings_enums.h"

class QWidget;

namespace quorvex {

class AppContext;
class AppController;
class ConnectionsSampler;

// None for a label without a page yet (the shell shows its empty page).
// The connections and requests pages share `sampler`.
QWidget* defaultPage(AppContext& context, AppController& controller, PageLabel label,
                     std::shared_ptr<ConnectionsSampler> sampler);

}  // namespace quorvex
