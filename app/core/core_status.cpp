#include "core/core_status.h"

#include "foundation/app_context.h"

namespace quorvex {

QProperty<CoreStatus>& coreStatusProvider() {
  return AppContext::current().service<CoreStatusProvider>().status;
}

}  // namespace quorvex
