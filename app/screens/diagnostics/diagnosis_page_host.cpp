#include "screens/diagnostics/diagnosis_page_host.h"

#include "foundation/app_context.h"

namespace quorvex {

std::function<void()> diagnosisPageOpener(AppContext& context) {
  AppContext* ctx = &context;
  return [ctx] {
    DiagnosisPageHost& host = ctx->service<DiagnosisPageHost>();
    if (!host.push || !host.makePage) return;
    if (QWidget* page = host.makePage()) host.push(page);
  };
}

}  // namespace quorvex
