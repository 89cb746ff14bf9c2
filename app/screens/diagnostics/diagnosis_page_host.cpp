/*
 * Builds a callback that looks up the installed host on each call and pushes the page it makes;
 * the context must outlive that callback.
 */
#include "screens/diagnostics/diagnosis_page_host.h"

#include "foundation/app_context.h"

namespace quorvex {

std::function<void()> diagnosisPageOpener(AppContext& context) {
  AppContext* ctx = &context;
  return [ctx] {
    if (!ctx->has<DiagnosisPageHost>()) return;
    const DiagnosisPageHost& host = ctx->require<DiagnosisPageHost>();
    if (QWidget* page = host.makePage()) host.push(page);
  };
}

}  // namespace quorvex
