#pragma once
// The API layer's own token session for tests that run the service client
// without the account service (which installs itself when it exists).
#include "api/api_client.h"
#include "support/stored_token_session.h"
#include "foundation/app_context.h"

namespace quorvex::test {

inline ApiClient& withStoredSession(AppContext& context) {
  ApiClient& api = context.service<ApiClient>();
  if (!api.hasSessionPort()) api.setSessionPort(&context.service<StoredTokenSession>());
  return api;
}

}  // namespace quorvex::test
