#include "account/user_cache.h"

#include "account/account_records.h"
#include "account/heartbeat_merge.h"
#include "api/api_client.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

using auth_detail::textMember;
using auth_detail::u8;
using SealedStatus = SealedPreferenceRead::Status;

namespace {

const QString kLastLoginEmail = QStringLiteral("client_last_login_email");
const QString kUserInfo = QStringLiteral("client_user_info");
const QString kRegisterUrls = QStringLiteral("client_register_urls");
const QString kProfileId = QStringLiteral("client_profile_id");
const QString kAccessToken = QString::fromLatin1(secure_storage_keys::accessToken);
const QString kRefreshToken = QString::fromLatin1(secure_storage_keys::refreshToken);

// The links carry the user's invite code: kept sealed, never in plain text.
QCoro::Task<> writeRegisterUrls(AuthPeers peers, QString text) {
  try {
    auto seal = peers.storage().sealForPreferences(text);
    const QString sealed = co_await std::move(seal);
    auto write = peers.prefs().setString(kRegisterUrls, sealed);
    co_await std::move(write);
  } catch (...) {
    appLog("[auth] register links not kept: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QList<SiteUrl> parseRegisterUrls(const QString& text) {
  QList<SiteUrl> urls;
  const Json list = Json::parse(text.toStdString());
  if (!list.is_array()) throw std::runtime_error("register urls are not a list");
  for (const auto& entry : list) {
    if (!entry.is_object()) throw std::runtime_error("register url entry is not a map");
    SiteUrl u;
    for (const char* key : {"label", "url"}) {
      auto it = entry.find(key);
      QString value;
      if (it != entry.end() && !it->is_null()) {
        if (!it->is_string()) throw std::runtime_error(std::string("register url ") + key + " is not a text");
        value = QString::fromStdString(it->get<std::string>());
      }
      (std::string(key) == "label" ? u.label : u.url) = value;
    }
    urls.push_back(u);
  }
  return urls;
}

QCoro::Task<AccountOwnershipSignals> readSignalsOn(AuthPeers peers) {
  auto open = peers.openPrefs();
  co_await std::move(open);
  AccountOwnershipSignals s;
  {
    auto& prefs = peers.prefs();
    s.hasTokens = prefs.containsKey(kAccessToken) || prefs.containsKey(kRefreshToken);
    s.profileIdPresent = prefs.containsKey(kProfileId);
  }
  auto readLast = peers.storage().readSealedPreference(kLastLoginEmail);
  const SealedPreferenceRead last = co_await std::move(readLast);
  s.lastLoginEmailPresent = last.status != SealedStatus::absent;
  s.lastLoginEmail = last.text;
  if (last.status == SealedStatus::unreadable)
    appLog(u8("[SecureStorage] readAccountOwnershipSignals: client_last_login_email 无法解封,按归属不明处理: ") +
               last.error,
           LogLevel::warning);
  auto readUser = peers.storage().readSealedPreference(kUserInfo);
  const SealedPreferenceRead user = co_await std::move(readUser);
  if (user.status != SealedStatus::absent && !(user.text && user.text->isEmpty())) {
    s.userInfoPresent = true;
    try {
      if (user.status == SealedStatus::notText) throw std::runtime_error("cached user-info is not a string");
      if (user.status == SealedStatus::unreadable)
        throw std::runtime_error(("cached user-info cannot be opened: " + user.error).toStdString());
      const Json cached = Json::parse(user.text->toStdString());
      if (!cached.is_object()) throw std::runtime_error("cached user-info is not an object");
      s.userInfoEmail = textMember(cached, "email");
    } catch (...) {
      appLog(u8("[SecureStorage] readAccountOwnershipSignals: client_user_info 无法判定归属,保留在场信号: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  co_return s;
}

QCoro::Task<LastLoginEmailRead> readLastLoginEmailOn(AuthPeers peers) {
  auto reading = peers.storage().readSealedPreference(kLastLoginEmail);
  const SealedPreferenceRead stored = co_await std::move(reading);
  LastLoginEmailRead read;
  if (stored.status == SealedStatus::absent) co_return read;
  read.present = true;
  if (stored.text && !stored.text->trimmed().isEmpty()) {
    read.email = *stored.text;
    co_return read;
  }
  QString why;
  switch (stored.status) {
    case SealedStatus::unreadable: why = u8("无法解封(") + stored.error + u8(")"); break;
    case SealedStatus::notText: why = u8("类型 非文本 错误"); break;
    default: why = u8("在场但 trim 后为空"); break;
  }
  appLog(u8("[SecureStorage] readLastLoginEmail: client_last_login_email ") + why +
             u8(",按未知来源交由作用域切换隔离,不据此归档活动数据"),
         LogLevel::warning);
  co_return read;
}

QCoro::Task<> rememberLastLoginEmailOn(AuthPeers peers, QString email) {
  QString stored;
  try {
    auto seal = peers.storage().sealForPreferences(email);
    stored = co_await std::move(seal);
  } catch (...) {
    appLog(u8("[auth] client_last_login_email 封存失败,改存空值(下次登录按归属不明隔离): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  auto write = peers.prefs().setString(kLastLoginEmail, stored);
  co_await std::move(write);
}

}  // namespace

UserCache::UserCache(std::shared_ptr<AuthSessionState> state, AuthPeers peers)
    : state_(std::move(state)), peers_(std::move(peers)) {}

QCoro::Task<> UserCache::write(Self self, quint64 g, QString text) {
  if (!self->state_->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] 跳过用户资料缓存写入(发起=%1,现=%2)—— 属于已作废会话")
               .arg(g).arg(self->state_->generation()),
           LogLevel::warning);
    co_return;
  }
  try {
    auto job = saveUserInfo(self->peers_.context, Json::parse(text.toStdString()));
    co_await std::move(job);
  } catch (...) {
    appLog(u8("[auth] 用户资料缓存写入失败(不影响本次登录,仅下次快启少一份缓存): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

void UserCache::keep(quint64 generation, const Json& record) {
  write(shared_from_this(), generation, QString::fromStdString(record.dump()));
}

void UserCache::keepRegisterUrls(const QList<SiteUrl>& urls) {
  if (urls.isEmpty()) return;
  registerUrls_ = urls;
  Json list = Json::array();
  for (const auto& u : urls) list.push_back({{"label", u.label.toStdString()}, {"url", u.url.toStdString()}});
  writeRegisterUrls(peers_, QString::fromStdString(list.dump()));
}

void UserCache::adopt(quint64 generation, const ApiEnvelope& answer, const UserInfo& user) {
  state_->setCurrentUser(user);
  keep(generation, answer.data);
  if (answer.meta && answer.meta->registerUrls) keepRegisterUrls(*answer.meta->registerUrls);
}

QCoro::Task<bool> UserCache::runFetch(Self self, quint64 g) {
  bool applied = false;
  try {
    auto call = self->peers_.api().get(QStringLiteral("/client-api/v1/user/info"));
    ApiEnvelope env = co_await std::move(call);
    std::optional<UserInfo> user;
    if (env.code == 0 && env.data.is_object()) user = UserInfo::fromJson(env.data);
    if (user && !self->state_->isActive(g)) {
      appLog(QStringLiteral("[auth-gen] userInfo 往返期间代次已变(发起=%1,现=%2)—— **丢弃这份资料**,不写入新会话")
                 .arg(g).arg(self->state_->generation()),
             LogLevel::warning);
    } else if (user) {
      self->adopt(g, env, *user);
      applied = true;
    } else {
      const QString message = env.code == 0 ? QStringLiteral("unreadable user record") : env.message;
      appLog(QStringLiteral("[auth] userInfo refresh failed code=%1 msg=%2").arg(env.code).arg(message),
             LogLevel::warning);
    }
  } catch (...) {
    appLog("[auth] userInfo refresh threw: " + describeException(std::current_exception()), LogLevel::warning);
  }
  if (self->fetchGeneration_ == g) self->fetch_.reset();
  co_return applied;
}

QCoro::Task<bool> UserCache::fetch() {
  const quint64 g = state_->generation();
  if (!state_->isActive(g)) {
    appLog(QStringLiteral("[auth-gen] fetchUserInfo skipped: generation %1 has no active session").arg(g),
           LogLevel::warning);
    return SharedTask<bool>::ready(false).wait();
  }
  if (fetch_ && fetchGeneration_ == g && fetch_->isRunning()) return fetch_->wait();
  fetchGeneration_ = g;
  auto flight = SharedTask<bool>::start(runFetch(shared_from_this(), g));
  if (flight.isRunning()) fetch_ = flight;
  return flight.wait();
}

QCoro::Task<> UserCache::restore(quint64 generation) { return restoreOn(shared_from_this(), generation); }

QCoro::Task<> UserCache::restoreOn(Self self, quint64 g) {
  auto& state = *self->state_;
  try {
    auto read = self->peers_.storage().getUserInfo();
    const std::optional<Json> cached = co_await std::move(read);
    if (cached && !state.isActive(g)) {
      appLog(QStringLiteral("[auth-gen] _restoreCachedUser 读盘期间代次已变(发起=%1,现=%2)—— **不提交**缓存资料到共享状态")
                 .arg(g).arg(state.generation()),
             LogLevel::warning);
    } else if (cached) {
      const auto user = UserInfo::fromJson(*cached);
      if (!user) throw std::runtime_error("cached user record is incomplete");
      state.setCurrentUser(*user);
    }
  } catch (...) {
    appLog(u8("[auth] _restoreCachedUser: client_user_info 缓存资料恢复失败,按现有降级继续: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  try {
    // A plain value of an earlier version is read once and sealed in its place.
    auto reading = self->peers_.storage().readSealedPreference(kRegisterUrls);
    const SealedPreferenceRead stored = co_await std::move(reading);
    const std::optional<QString> text = stored.text;
    if (text && !text->isEmpty()) {
      const QList<SiteUrl> urls = parseRegisterUrls(*text);
      if (!urls.isEmpty() && state.isActive(g)) self->registerUrls_ = urls;
    }
  } catch (...) {
    appLog("[auth] _restoreCachedUser: getRegisterUrls parse failed (keep empty): " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

void UserCache::mergeHeartbeat(const Json& data) {
  try {
    const quint64 g = state_->generation();
    const auto& current = state_->user();
    if (!state_->isActive(g) || !current) return;
    const std::optional<UserInfo> next = mergeHeartbeatFields(*current, data);
    if (!next) return;
    state_->setCurrentUser(*next);
    keep(g, next->toJson());
  } catch (...) {
    appLog("[auth] heartbeat account fields not merged: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<AccountOwnershipSignals> UserCache::readOwnershipSignals() { return readSignalsOn(peers_); }
QCoro::Task<LastLoginEmailRead> UserCache::readLastLoginEmail() { return readLastLoginEmailOn(peers_); }
QCoro::Task<> UserCache::rememberLastLoginEmail(QString email) {
  return rememberLastLoginEmailOn(peers_, std::move(email));
}

}  // namespace quorvex
