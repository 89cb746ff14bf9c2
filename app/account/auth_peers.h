#pragma once
// What the parts of the sign-in service ask of the rest of the client: the
// request pipeline, the secure store, the preferences and the boundary hooks
// of the services that work for the account. The services are looked up
// when asked, since the composition installs some of them after this one.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "account/account_boundary.h"
#include "foundation/async/failure.h"
#include "foundation/json/json.h"
#include "foundation/logging/log_file_writer.h"

namespace quorvex {

class AppContext;
class ApiClient;
class SecureStorage;
class PreferencesStore;

struct AuthPeers {
  AppContext* context = nullptr;
  // Shared by every part; replaced in place when the composition joins them.
  std::shared_ptr<AccountBoundaryHooks> hooks = std::make_shared<AccountBoundaryHooks>();

  ApiClient& api() const;
  SecureStorage& storage() const;
  PreferencesStore& prefs() const;
  // Opens the preferences store when nobody has yet.
  QCoro::Task<> openPrefs() const;
};

namespace auth_detail {

QString u8(const char* text);
QString boolText(bool b);
std::optional<QString> textMember(const Json& data, const char* key);
// A checkpoint line, when the log file is open; never throws.
void checkpoint(const QString& tag, const CheckpointFields& fields);
// Runs a step of a teardown or an establishment; a throw is logged and the
// caller goes on.
void guarded(const QString& failureText, const std::function<void()>& step);

}  // namespace auth_detail

}  // namespace quorvex
