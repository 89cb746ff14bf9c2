#pragma once
// Where the network diagnosis page opens and what makes it, named once by
// the diagnostics composition; every "网络诊断" of the client (the
// dashboard, the tools page, the gate, the help pages) opens through it.
//
//   context.install<DiagnosisPageHost>(std::make_unique<DiagnosisPageHost>(std::move(host)));
//   card.openDiagnostics = diagnosisPageOpener(context);
#include <functional>

#include "foundation/port_audit.h"

class QWidget;

namespace quorvex {

class AppContext;

struct DiagnosisPageHost {
  using InstalledByComposition = void;
  std::function<void(QWidget*)> push;
  // None while nothing can run a diagnosis.
  std::function<QWidget*()> makePage;
  QV_PORTS(push, makePage)
};

// Opens the page on the host as it stands when called; nothing before the
// host is installed.
std::function<void()> diagnosisPageOpener(AppContext& context);

}  // namespace quorvex
