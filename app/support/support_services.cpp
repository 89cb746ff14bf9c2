#include "support/support_services.h"

namespace quorvex {

QCoro::Task<bool> SupportChatManager::openChat() {
  co_return false;
}

}  // namespace quorvex
