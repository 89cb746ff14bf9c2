// The endpoints of /client-api/v1/ and the test control API.
#include <iostream>
#include <regex>

#include <zlib.h>

#include "service.h"

namespace devservice {
namespace {

// Empty text, malformed JSON and a top-level array or scalar all come back as an empty object.
// Routes can therefore look up fields without checking the body first, and a bad body fails later
// as a missing field.
json bodyOf(const httplib::Request& req) {
  if (req.body.empty()) return json::object();
  try {
    auto j = json::parse(req.body);
    return j.is_object() ? j : json::object();
  } catch (...) {
    return json::object();
  }
}

// A missing key and a value of another type both read as the empty string, so {"email": 5} looks
// the same as no email. Callers that must tell absent from empty use contains() first.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes a JSON integer or a string holding one, so 5 and "5" are equal. A fraction such as 2.5, a
// string without leading digits and a value too large for long long give the fallback;
// std::stoll's exception is swallowed for that reason.
long long number(const json& j, const char* key, long long fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string()) try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
    }
  return fallback;
}

// Searching backwards from position 0 can match only at the start, so the rest of a long path is
// not scanned.
bool prefix(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Upload bodies above this are refused, as the service refuses them.
constexpr std::size_t kMaxUploadBytes = 3u * 1024u * 1024u;

// Stops at the first '=' and gives up with an empty result on a character outside the alphabet,
// line breaks included. Callers see bad input as empty output, not as a partial decode.
std::string decodeBase64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    if (at == std::string::npos) return {};
    // Each character adds six bits and a byte leaves as soon as eight are waiting. For "TWFu" the
    // count of waiting bits runs 6, 12 (emit, 4 left), 10 (emit, 2 left), 8 (emit, 0 left), which
    // gives "Man". Bits already written fall off the top of the unsigned buffer, and the 0xFF mask
    // hides the rest.
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Returns whatever text was unpacked even when the stream is damaged; only `ok` says whether it is
// complete. It must therefore be checked before the text is taken as whole.
std::string gunzipText(const std::string& in, bool& ok) {
  ok = false;
  if (in.empty()) return {};
  z_stream zs{};
  // In zlib, 15 is the largest window and the added 16 selects the gzip wrapper, so a bare zlib or
  // raw deflate stream is rejected as an error.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char chunk[65536];
  int rc = Z_OK;
  // The 64 MiB bound keeps a small, highly compressed upload from filling memory. Truncated input
  // ends the loop too: once inflate can make no more progress it returns Z_BUF_ERROR instead of
  // Z_OK.
  while (rc == Z_OK && out.size() < 64u * 1024u * 1024u) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - zs.avail_out);
  }
  inflateEnd(&zs);
  // Stopping at the size bound leaves rc at Z_OK and damaged input leaves an error code, so both
  // report false. Only a stream that reached its own end counts.
  ok = rc == Z_STREAM_END;
  return out;
}

// Reads the system clock directly, so the offset set through /__control/clock does not move the
// times computed from it, such as a new account's plan expiry.
long long nowS() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prices here are in yuan, while balances and the ledger use fen. The prices of plans 1, 2, 3 and
// 21 are repeated in route's planPrice, which decides what an order costs, so a change has to be
// made in both places.
json plans() {
  json personal = json::array();
  personal.push_back({{"id", 1}, {"name", "Pro 月付"}, {"price", 25.0}, {"original_price", 30.0},
                      {"transfer_gb", 200}, {"duration_days", 30}, {"user_class", 3},
                      {"description", "200 GB / 30 天"}, {"discount_tag", "8折"},
                      {"is_recommended", true}, {"is_legacy", false}, {"plan_type", "P"},
                      {"category", "personal"}});
  // The upsell rule in shop/plans recommends this plan by its id, 2, so the id must stay in step
  // with that rule.
  personal.push_back({{"id", 2}, {"name", "Pro 年付"}, {"price", 240.0}, {"original_price", 360.0},
                      {"transfer_gb", 2400}, {"duration_days", 365}, {"user_class", 3},
                      {"description", "2400 GB / 365 天"}, {"discount_tag", ""},
                      {"is_recommended", false}, {"is_legacy", false}, {"plan_type", "P"},
                      {"category", "personal"}});
  // Above the single-payment limit: paid in chunks.
  personal.push_back({{"id", 3}, {"name", "Max 年付"}, {"price", 1998.01}, {"transfer_gb", 12000},
                      {"duration_days", 365}, {"user_class", 5}, {"description", "12000 GB / 365 天"},
                      {"plan_type", "P"}, {"category", "personal"}});
  json team = json::array();
  team.push_back({{"id", 21}, {"name", "企业流量包"}, {"price", 500.0}, {"transfer_gb", 5000},
                  {"duration_days", 30}, {"user_class", 6}, {"plan_type", "ET"}, {"category", "enterprise_traffic"}});
  // A preset seat plan: the seat table's replica_shop_ids names it.
  json seats = json::array();
  // The price of 1000.0 agrees with the two-seat row of the price table in
  // shop/custom-plan/config, which is 100000 fen.
  seats.push_back({{"id", 11}, {"name", "企业版 2 人"}, {"price", 1000.0}, {"duration_days", 30}, {"user_class", 6},
                   {"description", "2 人 / 30 天"}, {"plan_type", "ES"}, {"category", "enterprise_custom"}});
  // The key of each tab equals the category written in its plans, so a plan moved to another tab
  // needs its category changed too.
  return json::array({{{"key", "personal"}, {"tab_label", "个人"}, {"plans", personal}},
                      {{"key", "enterprise_traffic"}, {"tab_label", "企业流量"}, {"plans", team}},
                      {{"key", "enterprise_custom"}, {"tab_label", "企业套餐"}, {"plans", seats}}});
}

}  // namespace

// Checks run in a fixed order: signature, path prefix, endpoints open to everyone, bearer token,
// then the endpoints of a signed-in user. It takes no lock itself although it changes accounts,
// orders and mail, so the caller must hold mutex_. httpStatus keeps the caller's value unless a
// branch sets it; a refusal such as 1010 shows only in the envelope's code.
json Service::route(const std::string& address, const httplib::Request& req, int& httpStatus) {
  (void)address;
  const std::string path = req.path;
  // HEAD is treated as GET and has the same side effects, for instance counting down a waiting
  // renewal in user/info.
  const bool get = req.method == "GET" || req.method == "HEAD";
  const bool post = req.method == "POST";
  int sigCode = 0;
  // The signature is checked before the path, so a badly signed request to an unknown path gets
  // the signature error and not a 404. Code 0 means it passed; of the failures, 1014 alone also
  // changes the HTTP status.
  const std::string sigError = verifySignature(req, sigCode);
  if (sigCode != 0) {
    if (sigCode == 1014) httpStatus = 400;
    return envelope(sigCode, "签名校验失败: " + sigError, nullptr, nullptr);
  }
  const json in = bodyOf(req);
  // The user pointer is handed on to the envelope and is null where no account is known yet.
  // Answers built without these two helpers, such as user/status-card, do not go through
  // envelope().
  auto ok = [&](json data, const User* u) { return envelope(0, "ok", std::move(data), u); };
  auto fail = [&](int code, const std::string& msg, const User* u = nullptr, json data = nullptr) {
    return envelope(code, msg, std::move(data), u);
  };
  auto wrongMethod = [&] {
    httpStatus = 405;
    return fail(4005, "method not allowed");
  };
  const std::string v1 = "/client-api/v1/";
  if (!prefix(path, v1)) {
    httpStatus = 404;
    return fail(4004, "unknown path");
  }
  // Endpoint names are compared without a leading slash: "/client-api/v1/auth/login" becomes
  // "auth/login".
  const std::string p = path.substr(v1.size());

  // --- without a bearer ---
  if (p == "system/app-config") {
    if (!get) return wrongMethod();
    // The answer is put together by hand because the two catalogs belong inside meta, next to the
    // fields meta() supplies for a caller without an account.
    json m = meta(nullptr);
    json urls = json::array();
    for (const auto& h : options_.hosts)
      urls.push_back({{"label", "官网 " + h}, {"url", "https://" + h + ":" + std::to_string(port_)}});
    // Both catalogs take their version from catalogVersion_, which /__control/revision raises when
    // asked with "catalog": true. At version 2 the download catalog reads "dl-2".
    m["endpoint_catalog"] = {{"version", catalogVersion_}, {"ttl_seconds", 86400}, {"site_urls", urls}};
    json dl = {{"version", "dl-" + std::to_string(catalogVersion_)},
               {"hosts", json::array({{{"host", options_.hosts.front()}, {"tier", 1}, {"site", "quorvex"}}})},
               {"stall_kbps", 50},
               {"stall_window_s", 20},
               {"min_progress", 0.1}};
    m["dl_catalog"] = dl;
    return json{{"code", 0}, {"message", "ok"}, {"data", {{"site", "quorvex"}}}, {"meta", m}};
  }
  if (p == "system/update-check") {
    if (!get) return wrongMethod();
    // The published release (set through /__control/update-release) against
    // the build the request names; a lagging replica denies any update.
    const bool latest = req.get_param_value("include_latest") == "1";
    // A published release replaces the development one as a whole. Fields left out of the
    // published JSON are not filled in from the defaults.
    const json release = release_.is_object() && !release_.empty()
                             ? release_
                             : json{{"version", "1.0.0+1"},
                                    {"version_code", 1},
                                    {"update_type", "recommended"},
                                    {"changelog", "开发版"},
                                    {"download", {{"url", ""}, {"mirrors", json::array()}, {"file_size", 0}, {"sha256", ""}}},
                                    {"fallback_page", "/user"}};
    // A missing or unreadable build header leaves 0, so a published release with a positive
    // version_code counts as newer for that client.
    long long build = 0;
    try {
      build = std::stoll(req.get_header_value("X-App-Build"));
    } catch (...) {
    }
    const long long code = release.value("version_code", 0LL);
    const bool lagging = releaseLagging_;
    // Only a release set through the control API can be newer. With version_code 12 published,
    // build 10 gets an update and build 12 does not; the built-in development release is not
    // offered this way even to build 0.
    const bool newer = !lagging && release_.is_object() && !release_.empty() && code > build;
    json data{{"has_update", latest || newer}};
    if (latest || newer) data.update(release);
    return ok(data, nullptr);
  }
  if (p == "system/diagnostic-report") {
    if (!post) return wrongMethod();
    // Reports and log uploads share this list, which /__control/uploads returns, and the kind
    // field tells them apart.
    uploads_.push_back({{"kind", "report"}, {"body", in}});
    return ok({{"report_id", "RPT-" + std::to_string(counter_++)}}, nullptr);
  }
  if (p == "auth/send-verify") {
    if (!post) return wrongMethod();
    const std::string email = text(in, "email");
    const std::string type = text(in, "type");
    if (email.find('@') == std::string::npos) return fail(1021, "邮箱格式不正确");
    if (type != "register" && type != "reset") return fail(1022, "验证码类型不正确");
    // Registering needs an unused address and resetting needs a known one, so the same address can
    // get only one of the two kinds of code at a time.
    if (type == "register" && userByEmail(email)) return fail(1020, "该邮箱已注册");
    if (type == "reset" && !userByEmail(email)) return fail(1023, "该邮箱未注册");
    // The remainder is below 900000, so adding 100000 always gives six digits. With counter_ at 1
    // the code is 107919. Codes follow from the counter and not from chance, which makes runs
    // repeatable.
    const std::string code = std::to_string(100000 + (counter_++ * 7919) % 900000);
    // The key joins address and type, so a new request replaces the earlier code of the same kind
    // only. The code lives 600000 ms, ten minutes, and a test picks it up from /__control/mail.
    mail_[email + "|" + type] = {code, nowMs() + 600000};
    return ok(nullptr, nullptr);
  }
  // Erases the code on success, so each one works once. A wrong or late attempt leaves the entry
  // in place, and the right code can still be tried until it expires.
  auto takeCode = [&](const std::string& email, const std::string& type, const std::string& code) {
    auto it = mail_.find(email + "|" + type);
    if (it == mail_.end() || it->second.first != code || it->second.second < nowMs()) return false;
    mail_.erase(it);
    return true;
  };
  if (p == "auth/register") {
    if (!post) return wrongMethod();
    const std::string email = text(in, "email");
    if (userByEmail(email)) return fail(1020, "该邮箱已注册");
    const std::string invite = text(in, "invite_code");
    User* inviter = nullptr;
    for (auto& u : users_)
      if (u.inviteCode == invite) inviter = &u;
    if (!inviter) return fail(1024, "邀请码无效");
    if (!takeCode(email, "register", text(in, "email_code"))) return fail(1025, "验证码错误或已过期");
    if (text(in, "password").size() < 6) return fail(1026, "密码至少 6 位");
    // `inviter` points into users_, so it has to be used before the push_back below, which may
    // move the whole vector and leave the pointer dangling.
    inviter->inviteNum++;
    User u;
    u.id = nextUserId_++;
    u.email = email;
    u.password = text(in, "password");
    u.inviteCode = "INV" + std::to_string(u.id);
    // A fresh account overrides the paid defaults of User: class 1, nothing bought and a plan that
    // lasts 86400 seconds, one day.
    u.planName = "试用";
    u.cls = 1;
    u.hasBought = false;
    u.planExpire = nowS() + 86400;
    u.entryIps = {"127.0.0.1"};
    const std::string fp = req.get_header_value("X-Device-Fingerprint");
    if (!fp.empty()) u.devices.insert(fp);
    users_.push_back(u);
    // Tokens are issued for the stored copy, not for the local `u`, because issueTokens takes a
    // reference and whatever it changes must reach the account that later requests find.
    auto [access, refresh] = issueTokens(users_.back());
    return ok({{"access_token", access}, {"refresh_token", refresh}}, &users_.back());
  }
  if (p == "auth/reset-password") {
    if (!post) return wrongMethod();
    User* u = userByEmail(text(in, "email"));
    if (!u) return fail(1023, "该邮箱未注册");
    if (!takeCode(u->email, "reset", text(in, "email_code"))) return fail(1025, "验证码错误或已过期");
    if (text(in, "new_password").size() < 6) return fail(1026, "密码至少 6 位");
    // The code was spent by takeCode above, so sending the same reset twice fails the second time
    // with 1025.
    u->password = text(in, "new_password");
    return ok(nullptr, nullptr);
  }
  if (p == "auth/login") {
    if (!post) return wrongMethod();
    User* u = userByEmail(text(in, "email"));
    // An unknown address and a wrong password get the same answer, so the client cannot tell which
    // one was wrong. The disabled check comes after this, and only a caller with the right
    // password learns of it.
    if (!u || u->password != text(in, "password")) return fail(1010, "邮箱或密码错误");
    if (u->accountStatus == "disabled") return fail(1005, "账号已被停用");
    if (u->twoFactor) {
      const std::string ga = text(in, "ga_code");
      // 1011 is the request for the second step: the client sends the login again with ga_code
      // filled in. A wrong code falls back to 1010 with its own message.
      if (ga.empty()) return fail(1011, "");
      if (ga != u->gaCode) return fail(1010, "两步验证码错误");
    }
    const std::string fp = req.get_header_value("X-Device-Fingerprint");
    // Only a fingerprint not seen before can hit the limit. With five devices stored and a limit
    // of 5, a sixth is refused while any of the five signs in again. A request without a
    // fingerprint is neither counted nor stored.
    if (!fp.empty() && !u->devices.count(fp) && int(u->devices.size()) >= u->deviceLimit)
      return fail(1004, "设备数量已达上限");
    if (!fp.empty()) u->devices.insert(fp);
    auto [access, refresh] = issueTokens(*u);
    return ok({{"access_token", access}, {"refresh_token", refresh}}, u);
  }
  if (p == "auth/refresh") {
    if (!post) return wrongMethod();
    auto it = refreshTokens_.find(text(in, "refresh_token"));
    if (it == refreshTokens_.end()) return fail(1001, "登录已过期，请重新登录");
    // The user id is copied out first because erasing the entry invalidates the iterator.
    const int id = it->second;
    refreshTokens_.erase(it);  // rotation: the old refresh token is spent
    for (auto& u : users_)
      if (u.id == id) {
        auto [access, refresh] = issueTokens(u);
        return ok({{"access_token", access}, {"refresh_token", refresh}}, &u);
      }
    // Reached when the token was known but its account is no longer in users_. The token is spent
    // in that case as well.
    return fail(1001, "登录已过期，请重新登录");
  }

  // --- with a bearer ---
  int authCode = 0;
  User* u = userByToken(req, authCode);
  if (!u) {
    // An authCode of 1003 is turned into 401 both as HTTP status and as envelope code. Other token
    // errors keep their own code and travel with HTTP 200.
    httpStatus = authCode == 1003 ? 401 : 200;
    return fail(authCode == 1003 ? 401 : authCode, "登录已过期，请重新登录");
  }
  if (p == "user/info") {
    if (!get) return wrongMethod();
    // With renewAfterInfo at 2, two answers go out unchanged (2 to 1, then 1 to 0) and the third
    // finds 0 and renews. Setting -1 disarms the countdown, so the renewal happens once.
    if (u->renewAfterInfo == 0) {
      u->renewAfterInfo = -1;
      u->accountStatus = "active";
      // Counting from the later of the old expiry and now gives a lapsed plan 30 full days, while
      // a plan still running keeps its remaining time and gains 30 days on top.
      u->planExpire = std::max(u->planExpire, nowMs() / 1000) + 30LL * 86400;
      u->hasBought = true;
      // The higher revision is how a client learns that the subscription it holds is out of date.
      u->subscriptionRevision++;
    } else if (u->renewAfterInfo > 0) {
      --u->renewAfterInfo;
    }
    json e = ok(userInfo(*u), u);
    // Added after the envelope is built because the link belongs to this endpoint alone. It
    // carries the account's own invite code, the kind auth/register looks up.
    e["meta"]["register_urls"] = json::array(
        {{{"label", "官网注册"}, {"url", "https://" + options_.hosts.front() + ":" + std::to_string(port_) + "/auth/register?code=" + u->inviteCode}}});
    return e;
  }
  if (p == "user/status-card") {
    if (!get) return wrongMethod();
    return json{{"code", 0}, {"message", "ok"}, {"data", statusCard(*u)}};
  }
  if (p == "subscription/clash-config") {
    if (!get) return wrongMethod();
    // The account keeps a single traffic total, reported here as download with upload fixed at 0,
    // so their sum is still the amount used.
    json e = ok({{"config", subscriptionYaml(*u)},
                 {"subscription_info",
                  {{"upload", 0}, {"download", u->transferUsed}, {"total", u->transferTotal}, {"expire", u->planExpire}}}},
                u);
    e["meta"]["proxy_to_line_id_map"] = {{"香港 01", 101}, {"日本 01", 102}};
    e["meta"]["proxy_to_protocol_map"] = {{"香港 01", "ss"}, {"日本 01", "ss"}};
    return e;
  }
  if (p == "subscription/failover-policy") {
    if (!get) return wrongMethod();
    json policy = {{"schema_version", 1},
                   {"min_supported_build", 0},
                   {"scope", {{"site", "quorvex"}, {"user_id", u->id}, {"subscription_revision", u->subscriptionRevision}}},
                   {"policy_revision", policyRevision_},
                   {"kill_switch", false},
                   {"global_pause", false},
                   {"global", {{"enabled", false}, {"probe_interval_sec", 60}, {"probe_urls", json::array()}}},
                   {"by_protocol", json::object()},
                   {"by_line_id", json::object()}};
    // Replaces whole top-level fields and does not merge inside them. An override of {"global":
    // {"enabled": true}} therefore drops probe_interval_sec and probe_urls, so a test has to send
    // the complete object.
    for (auto it = policyOverride_.begin(); it != policyOverride_.end(); ++it) policy[it.key()] = it.value();
    return ok(policy, u);
  }
  if (p == "system/heartbeat") {
    if (!get) return wrongMethod();
    // An absent or unreadable count keeps the last one stored, and the heartbeat is answered
    // normally either way.
    const std::string lan = req.get_header_value("X-Lan-Count");
    if (!lan.empty()) try {
        u->lastLanCount = std::stoi(lan);
      } catch (...) {
      }
    return ok({{"account_status", u->accountStatus},
               {"subscription_revision", u->subscriptionRevision},
               {"class", u->cls},
               {"plan_expire", u->planExpire},
               {"transfer_used", u->transferUsed},
               {"transfer_total", u->transferTotal}},
              u);
  }
  if (p == "system/messages") {
    if (!get) return wrongMethod();
    return ok(json::array({{{"id", 1}, {"title", "欢迎使用 Quorvex"}, {"content", "这是开发服务的消息。"},
                            {"level", "promo"}, {"is_pinned", false}, {"is_force_popup", false},
                            {"action_url", ""}, {"action_label", ""}, {"effective_from", 0},
                            {"expire_at", 0}, {"created_at", nowS()}}}),
              u);
  }
  if (p == "support/cs-bind") {
    if (!post) return wrongMethod();
    // Static, so the pattern is compiled once and not on each call. Only lower-case hex digits
    // match, and a session id with capitals is refused.
    static const std::regex shape("^session_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const std::string sid = text(in, "session_id");
    // Both refusals use code 1006; the reason in the data tells a malformed id from a disabled
    // account.
    if (!std::regex_match(sid, shape)) return fail(1006, "会话标识无效", u, {{"reason", "shape"}});
    if (u->accountStatus == "disabled") return fail(1006, "客服暂不可用", u, {{"reason", "disabled"}});
    // A later bind replaces the earlier one, so /__control/binds shows the last session for each
    // user.
    u->csSession = sid;
    return ok({{"reason", "bound"}}, u);
  }
  if (p == "support/upload-log") {
    if (!post) return wrongMethod();
    // Measured on the raw request body, before base64 and gzip are undone. The limit is 3145728
    // bytes, and a body of exactly that size is still accepted.
    if (req.body.size() > kMaxUploadBytes) {
      httpStatus = 413;
      return fail(4013, "上传内容过大", u);
    }
    if (number(in, "schema_version", 0) != 2) return fail(1002, "不支持的日志格式", u);
    // Decoded for the tests: the bundle text as the service would read it.
    json stored{{"kind", "log"}, {"user", u->id}, {"body", in}};
    bool decoded = false;
    // log_data is base64 around gzip, undone in that order. A bundle that fails to decode is
    // stored all the same, with log_decoded false and whatever text came out, and the client still
    // gets a log id. A test must look at that flag, not at the answer.
    stored["log_text"] = gunzipText(decodeBase64(text(in, "log_data")), decoded);
    stored["log_decoded"] = decoded;
    uploads_.push_back(std::move(stored));
    return ok({{"log_id", "LOG-" + std::to_string(counter_++)}}, u);
  }

  // --- shop ---
  if (p == "shop/plans") {
    if (!get) return wrongMethod();
    // The summary converts stored units for display: fen become yuan by dividing by 100, and bytes
    // become GB by dividing by 1073741824, so the default quota shows as 100.0. Seconds to expiry
    // stop at 0 for a lapsed plan.
    return ok({{"categories", plans()},
               // A member of class 3 looking at the monthly plan is shown the yearly one.
               {"upsell", {{"enabled", true}, {"qualified", u->cls == 3}, {"user_class", u->cls},
                           {"downgrade_warn", true},
                           {"rules", json::array({{{"trigger_class", 3}, {"trigger_bw_min", 0},
                                                   {"trigger_bw_max", 300}, {"recommended", json::array({2})}}})}}},
               {"marketing", {{"level_display", json::array({{{"label", "Pro"}, {"desc", "标准线路"}}})},
                              {"compare_url", ""}}},
               {"user_summary",
                {{"plan_name", u->planName}, {"plan_type", u->planType}, {"class", u->cls},
                 {"plan_expire", u->planExpire}, {"expire_seconds", std::max(0LL, u->planExpire - nowS())},
                 {"has_bought", u->hasBought}, {"account_status", u->accountStatus},
                 {"balance", double(u->balanceFen) / 100.0}, {"class_expire_days", 30},
                 {"traffic_used_gb", double(u->transferUsed) / 1073741824.0},
                 {"traffic_total_gb", double(u->transferTotal) / 1073741824.0},
                 {"is_unlimited", false}}},
               {"balance_purchase_enabled", true}},
              u);
  }
  if (p == "shop/upgrade-info") {
    if (!get) return wrongMethod();
    return ok({{"has_upgrade", false}, {"can_upgrade", false}, {"remaining_value", 0},
               {"upgrade_plans", json::array()}, {"pricing_version", 1}},
              u);
  }
  // Must agree with the prices listed by plans(). An id not named here costs 25.0, the same as
  // plan 1.
  auto planPrice = [](long long id) { return id == 3 ? 1998.01 : id == 2 ? 240.0 : id == 21 ? 500.0 : 25.0; };
  if (p == "shop/coupon-check" || p == "shop/custom-plan/coupon-check") {
    if (!post) return wrongMethod();
    const std::string coupon = text(in, "coupon");
    if (coupon != "DEV10") return fail(1030, "优惠码无效", u);
    if (p == "shop/coupon-check") {
      // Ten percent off, so 25.0 becomes 22.5. shop/prepare-order applies the same discount again
      // by itself, since this check stores nothing.
      const double price = planPrice(number(in, "shop_id", 1));
      return ok({{"discount_percent", 10}, {"final_price", price * 0.9}, {"original_price", price}}, u);
    }
    // The amounts are fixed at the two-seat price, 100000 fen, less ten percent, and do not depend
    // on the seats in the request.
    return ok({{"valid", true}, {"original_price_fen", 100000}, {"charged_amount_fen", 90000},
               {"message", "已优惠 10%"}, {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}}},
              u);
  }
  if (p == "shop/check-traffic-warn") {
    if (!post) return wrongMethod();
    return ok({{"show_warn", false}, {"display_usage_gb", 0}, {"target_bandwidth_gb", 200}, {"estimated_days", 30}}, u);
  }
  auto newOrder = [&](double amount, const std::string& name) {
    // The time has a resolution of one second, so it is the counter that keeps two orders made
    // within the same second apart.
    const std::string tradeno = "T" + std::to_string(nowS()) + std::to_string(counter_++);
    orders_[tradeno] = {{"user", u->id}, {"amount", amount}, {"status", "pending_payment"}, {"plan_name", name}};
    return tradeno;
  };
  if (p == "shop/prepare-order" || p == "shop/prepare-upgrade") {
    if (!post) return wrongMethod();
    double amount = planPrice(number(in, "shop_id", 1));
    // The checkout charges the coupon's price, as its check said.
    if (p == "shop/prepare-order" && text(in, "coupon") == "DEV10") amount = std::round(amount * 90.0) / 100.0;
    // Tested after the discount: plan 3 at 1998.01 comes to 1798.21 with the coupon and is still
    // refused. The client then has to use shop/prepare-split.
    if (amount > 999.0) return fail(1036, "超过单笔支付上限，请分笔支付", u);
    const std::string tradeno = newOrder(amount, "Pro");
    return ok({{"tradeno", tradeno}, {"checkout_path", "/checkout/" + tradeno}, {"amount", amount}, {"plan_name", "Pro"}}, u);
  }
  if (p == "shop/purchase") {
    if (!post) return wrongMethod();
    const long long priceFen = (long long)(planPrice(number(in, "shop_id", 1)) * 100);
    // A balance equal to the price is enough. When it falls short nothing has been changed yet,
    // and need_pay tells the client that a payment is needed.
    if (u->balanceFen < priceFen) return fail(1031, "余额不足", u, {{"need_pay", true}});
    // The balance and the ledger change together, so a test can compare the money taken with the
    // recorded charges.
    u->balanceFen -= priceFen;
    charge(*u, "plan", priceFen, "balance");
    u->planExpire += 30LL * 86400;
    u->hasBought = true;
    u->subscriptionRevision++;
    return ok({{"plan_name", u->planName}}, u);
  }
  if (prefix(p, "shop/order-status/")) {
    if (!get) return wrongMethod();
    // 18 is the length of "shop/order-status/", so it has to change along with that prefix.
    auto it = orders_.find(p.substr(18));
    if (it == orders_.end()) return fail(1032, "订单不存在", u);
    // The first status call after payment is what extends the plan and records the charge. The
    // applied flag keeps later polls of the same order from charging again.
    if (it->second["status"] == "fulfilled" && !it->second.value("applied", false)) {
      it->second["applied"] = true;
      charge(*u, "order", (long long)std::llround(it->second["amount"].get<double>() * 100), it->first);
      u->planExpire += 30LL * 86400;
      u->hasBought = true;
      u->subscriptionRevision++;
    }
    return ok({{"status", it->second["status"]}, {"plan_name", it->second["plan_name"]}, {"amount", it->second["amount"]}}, u);
  }
  // A split order: chunks of at most 999.00, each its own checkout order.
  constexpr long long kChunkFen = 99900;
  auto newIntent = [&](long long amountFen, const std::string& name) {
    const std::string id = std::to_string(counter_++);
    // The chunk count is the amount divided by 99900 and rounded up. For 199801 fen that is 299700
    // / 99900 = 3: two chunks of 999.00 and a last one of 0.01. The intent_id field is the map key
    // as a number, which lets an order find its way back.
    intents_[id] = {{"intent_id", std::stoll(id)}, {"user", u->id}, {"shop_name", name}, {"target_amount", amountFen / 100.0},
                    {"paid_amount", 0.0}, {"remaining_amount", amountFen / 100.0}, {"paid_count", 0},
                    {"chunks_created", 0}, {"chunk_count", (amountFen + kChunkFen - 1) / kChunkFen},
                    {"pending_amount", 0}, {"pending_tradeno", ""}, {"status", "pending"},
                    {"expires_at", nowS() + 86400}, {"is_blocked", false}};
    return id;
  };
  // The intent's unpaid chunk, made when none is open.
  auto nextChunk = [&](json& intent) {
    // An open chunk that is not yet fulfilled is handed out again, so repeated calls return the
    // same tradeno and do not pile up orders. The count() test comes before orders_[open], which
    // would otherwise insert an empty order.
    const std::string open = intent.value("pending_tradeno", "");
    if (!open.empty() && orders_.count(open) && orders_[open]["status"] != "fulfilled") return open;
    // Works in whole fen, because amounts kept as doubles could otherwise leave a fraction behind.
    // With 1998.01 remaining, the chunk is the smaller of 199801 and 99900, that is 999.00.
    const long long remaining = std::llround(intent["remaining_amount"].get<double>() * 100);
    const std::string tradeno =
        newOrder(std::min(remaining, kChunkFen) / 100.0, intent["shop_name"].get<std::string>());
    // Ties the order to its intent under the same text that keys intents_, so that a paid chunk
    // can be counted towards the whole.
    orders_[tradeno]["intent"] = std::to_string(intent["intent_id"].get<long long>());
    intent["pending_tradeno"] = tradeno;
    intent["chunks_created"] = intent["chunks_created"].get<long long>() + 1;
    intent["pending_amount"] = orders_[tradeno]["amount"];
    return tradeno;
  };
  if (p == "shop/prepare-split" || p == "shop/custom-plan/prepare-split" ||
      p == "shop/custom-plan/upgrade-prepare-split") {
    if (!post) return wrongMethod();
    // One pending split per user. The search runs before anything is created, and the refusal
    // names the existing intent so that the client can continue it.
    for (auto& [id, intent] : intents_)
      if (intent["user"] == u->id && intent["status"] == "pending")
        return fail(1035, "有进行中的分笔订单", u,
                    {{"next_action", "continue_or_contact_support"}, {"intent_id", intent["intent_id"]}});
    const bool custom = p != "shop/prepare-split";
    // A custom plan states its amount in fen in the request, while a listed plan is priced here:
    // plan 3 gives 199801.
    const long long fen = custom ? number(in, "expected_amount_fen", 0)
                                 : std::llround(planPrice(number(in, "shop_id", 1)) * 100);
    const std::string id = newIntent(fen, custom ? "企业版" : "Max 年付");
    // nextChunk gets the stored intent by reference, so its pending order and chunk count are
    // saved at once. The index in the answer is 1 because the intent was just created.
    const std::string tradeno = nextChunk(intents_[id]);
    return ok({{"intent_id", intents_[id]["intent_id"]}, {"shop_id", number(in, "shop_id", 1)},
               {"target_amount", fen / 100.0}, {"chunk_count", intents_[id]["chunk_count"]},
               {"pay_type", text(in, "pay_type")},
               {"next_chunk", {{"tradeno", tradeno}, {"amount", orders_[tradeno]["amount"]}, {"index", 1}}},
               {"checkout_path", "/checkout/" + tradeno}},
              u);
  }
  if (p == "shop/pending-intent") {
    if (!get) return wrongMethod();
    for (auto& [id, intent] : intents_)
      if (intent["user"] == u->id && intent["status"] == "pending")
        return ok({{"has_pending", true}, {"intent", intent}, {"blocked_intent", nullptr}}, u);
    return ok({{"has_pending", false}, {"intent", nullptr}, {"blocked_intent", nullptr}}, u);
  }
  if (prefix(p, "shop/intent-status/") || prefix(p, "shop/intent-next-chunk/") ||
      prefix(p, "shop/intent-cancel/")) {
    // The id is whatever follows the last slash, which works for all three prefixes despite their
    // different lengths.
    const std::string id = p.substr(p.rfind('/') + 1);
    auto it = intents_.find(id);
    // Another user's intent gets the same answer as one that does not exist.
    if (it == intents_.end() || it->second["user"] != u->id) return fail(1033, "分笔订单不存在", u);
    if (prefix(p, "shop/intent-status/")) {
      if (!get) return wrongMethod();
      return ok(it->second, u);
    }
    if (!post) return wrongMethod();
    if (prefix(p, "shop/intent-cancel/")) {
      // Only the intent's status changes. It no longer blocks a new split, and its chunk orders
      // stay in orders_.
      it->second["status"] = "cancelled";
      return ok(nullptr, u);
    }
    // A finished or cancelled intent is returned as it is, so that no further chunk can be opened
    // for it.
    if (it->second["status"] != "pending") return ok({{"intent", it->second}}, u);
    // Runs before the answer is built so that the intent sent back already names the chunk it just
    // opened.
    const std::string tradeno = nextChunk(it->second);
    return ok({{"intent", it->second}, {"checkout_path", "/checkout/" + tradeno},
               {"next_chunk", {{"tradeno", tradeno}, {"amount", orders_[tradeno]["amount"]}}}},
              u);
  }
  if (p == "shop/custom-plan/config") {
    if (!get) return wrongMethod();
    // split_threshold_fen is the same 99900 as kChunkFen above. Keep them equal, or the client
    // will split at a different amount than the service does.
    return ok({{"enabled", true}, {"custom_enabled", true}, {"seat_min", 2}, {"seat_max", 50},
               {"price_table", json::array({{{"seats", 2}, {"price_fen", 100000}, {"price_text", "¥1000"}, {"tier", "S"}},
                                            {{"seats", 5}, {"price_fen", 225000}, {"price_text", "¥2250"}, {"tier", "M"}},
                                            {{"seats", 10}, {"price_fen", 400000}, {"price_text", ""}, {"tier", "L"}}})},
               {"replica_shop_ids", json::array({11})}, {"benefits", json::array({"独享线路"})},
               {"split_threshold_fen", 99900}},
              u);
  }
  if (p == "shop/custom-plan/quote") {
    if (!post) return wrongMethod();
    const long long seats = number(in, "seats", 2);
    // A quote is 50000 fen and three devices for each seat, so 2 seats cost 100000 fen and cover 6
    // devices. The counter makes each transition_token different.
    return ok({{"shop_id", number(in, "shop_id", 11)}, {"seats", seats}, {"price_fen", 50000 * seats},
               {"name", "企业版"}, {"transition_type", "new"}, {"forfeited_days", 0},
               {"transition_token", "qt_" + std::to_string(counter_++)}, {"notice_message", ""},
               {"min_allowed_seats", 2}, {"device_per_seat", 3}, {"total_devices", 3 * seats},
               {"expire_days", 30}, {"quote_expire_in", 600},
               {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}}},
              u);
  }
  if (p == "shop/custom-plan/purchase") {
    if (!post) return wrongMethod();
    // The key makes a retry harmless: the same key with the same body returns the stored answer
    // without a second charge, and the same key with another body is refused with 1013.
    const std::string key = text(in, "idempotency_key");
    if (key.size() != 32) return fail(1034, "幂等键无效", u);
    auto it = customPurchases_.find(key);
    if (it != customPurchases_.end()) {
      if (it->second["request"] != in) return fail(1013, "报价已变化，请重新报价", u);
      return it->second["response"];
    }
    json response;
    if (u->balanceFen < number(in, "expected_amount_fen", 0)) {
      // A refusal for lack of balance is stored like a success. Repeating the request after a
      // top-up returns the same refusal, so the client needs a new key.
      response = fail(1031, "余额不足", u, {{"need_pay", true}});
    } else {
      u->balanceFen -= number(in, "expected_amount_fen", 0);
      charge(*u, "custom", number(in, "expected_amount_fen", 0), key);
      u->planName = "企业版";
      u->planType = "ES";
      u->subscriptionRevision++;
      response = ok({{"plan_name", "企业版"}}, u);
    }
    // Stored before the answer is sent, so a client that lost the answer can ask purchase-status
    // with its key. Code 0 becomes "done" and a refusal becomes "closed".
    customPurchases_[key] = {{"request", in}, {"response", response}, {"status", response["code"] == 0 ? "done" : "closed"}};
    return response;
  }
  if (p == "shop/custom-plan/prepare-order" || p == "shop/custom-plan/upgrade-prepare-order") {
    if (!post) return wrongMethod();
    const long long fen = number(in, "expected_amount_fen", 100000);
    const std::string tradeno = newOrder(fen / 100.0, "企业版");
    return ok({{"tradeno", tradeno}, {"checkout_path", "/checkout/" + tradeno}, {"amount_fen", fen}, {"plan_name", "企业版"}}, u);
  }
  if (prefix(p, "shop/custom-plan/purchase-status/")) {
    if (!get) return wrongMethod();
    // 33 is the length of "shop/custom-plan/purchase-status/". The purchase-cancel prefix below
    // happens to be equally long and uses the same number.
    auto it = customPurchases_.find(p.substr(33));
    if (it == customPurchases_.end()) return ok({{"status", "not_found"}}, u);
    json data{{"status", it->second["status"]}};
    if (it->second["status"] == "done") data["response"] = {{"plan_name", "企业版"}};
    return ok(data, u);
  }
  if (prefix(p, "shop/custom-plan/purchase-cancel/")) {
    if (!post) return wrongMethod();
    auto it = customPurchases_.find(p.substr(33));
    // A purchase that went through is not undone; the answer says "done" so that the client knows
    // it was charged. An unknown key is answered as cancelled without making an entry.
    if (it != customPurchases_.end() && it->second["status"] == "done") return ok({{"status", "done"}}, u);
    if (it != customPurchases_.end()) it->second["status"] = "cancelled";
    return ok({{"status", "cancelled"}}, u);
  }
  if (p == "shop/custom-plan/upgrade-preview") {
    if (!post) return wrongMethod();
    const long long target = number(in, "seats", 4);
    // The current plan is taken as two seats whatever the account holds. A target of 4 gives a
    // top-up of 50000 * 2 = 100000 fen, shown as ¥1000.
    return ok({{"current", {{"seats", 2}, {"price_fen", 100000}, {"price_text", "¥1000"}}},
               {"target", {{"seats", target}, {"price_text", "¥" + std::to_string(500 * target)}, {"price_fen", 50000 * target}}},
               {"topup_fen", 50000 * (target - 2)}, {"topup_text", "¥" + std::to_string(500 * (target - 2))},
               {"credit_text", "¥0"}, {"credit_fen", 0}, {"remaining_days", 30}, {"seat_min", 2},
               {"seat_max", 50}, {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}},
               {"quoted_at", nowS()}, {"quote_ttl_seconds", 600}},
              u);
  }
  if (p == "shop/custom-plan/upgrade-purchase") {
    if (!post) return wrongMethod();
    if (u->balanceFen < number(in, "expected_amount_fen", 0)) return fail(1031, "余额不足", u, {{"need_pay", true}});
    u->balanceFen -= number(in, "expected_amount_fen", 0);
    charge(*u, "seats", number(in, "expected_amount_fen", 0), "balance");
    // The raised revision tells the client to fetch its subscription again after the seats
    // changed.
    u->subscriptionRevision++;
    return ok(nullptr, u);
  }
  // Reached only with a valid token. Without one, an unknown endpoint under /client-api/v1/ gets
  // the token error instead of 404.
  httpStatus = 404;
  return fail(4004, "unknown path", u);
}

// --- control API (plain HTTP on 127.0.0.1; never part of /client-api/) ---

void Service::installControlRoutes() {
  // Handlers copy this lambda because they outlive the present call. They also keep `this`, which
  // holds as long as control_ is a member of the Service.
  auto reply = [](httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
  };
  // The delay-test address of a local run: plain HTTP on loopback, so a
  // test through the node needs nothing outside this machine.
  control_.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  control_.Get("/__control/state", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    json hosts = json::array();
    for (const auto& h : hosts_) hosts.push_back({{"address", h->address}, {"fault", faultName(h->fault)}});
    reply(res, {{"port", port_}, {"hosts", hosts}, {"requests", requests_.size()}});
  });
  control_.Post("/__control/fault", [this, reply](const httplib::Request& req, httplib::Response& res) {
    const json in = bodyOf(req);
    Fault fault;
    if (!parseFault(text(in, "mode"), fault)) return reply(res, {{"error", "unknown mode"}}, 400);
    // mutex_ is released after the lookup, and hostsMutex_ is taken before mutex_ is taken again.
    // Keep that order: taking hostsMutex_ while holding mutex_ could deadlock against this
    // handler. The pointer stays good because each Host is held by its own unique_ptr.
    Host* target = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto& h : hosts_)
        if (h->address == text(in, "host")) target = h.get();
      if (!target) return reply(res, {{"error", "unknown host"}}, 400);
    }
    std::lock_guard hostsLock(hostsMutex_);
    // A host has no server while it refuses connections, so this tells whether the listener must
    // be closed or opened. A change from none to hang touches only the fault field.
    const bool wasListening = target->server != nullptr;
    {
      std::lock_guard lock(mutex_);
      target->fault = fault;
    }
    if (fault == Fault::refuse && wasListening) stopHost(*target);
    // Listens again on the shared port, since clients know the host by that address. If the port
    // cannot be bound the answer is 500, with the new fault already recorded.
    if (fault != Fault::refuse && !wasListening && !listenHost(*target, port_))
      return reply(res, {{"error", "cannot listen again"}}, 500);
    reply(res, {{"host", target->address}, {"mode", faultName(fault)}});
  });
  control_.Post("/__control/answer", [this, reply](const httplib::Request& req, httplib::Response& res) {
    const json in = bodyOf(req);
    CraftedAnswer a;
    a.kind = text(in, "kind");
    if (a.kind != "deep" && a.kind != "padded" && a.kind != "text")
      return reply(res, {{"error", "unknown kind"}}, 400);
    a.depth = in.value("depth", 0LL);
    a.bytes = in.value("bytes", 0LL);
    a.chunked = in.value("chunked", false);
    a.text = text(in, "text");
    std::lock_guard lock(mutex_);
    // One crafted answer per path: a second call replaces the first, and it stays until reset.
    crafted_[text(in, "path")] = a;
    reply(res, {{"path", text(in, "path")}, {"kind", a.kind}});
  });
  control_.Get("/__control/requests", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string path = req.get_param_value("path");
    json list = json::array();
    for (const auto& r : requests_)
      // A path ending in "/" stands for every path under it.
      if (path.empty() || r.path == path || (path.back() == '/' && r.path.rfind(path, 0) == 0))
        list.push_back({{"host", r.host}, {"method", r.method}, {"path", r.path}, {"query", r.query},
                        {"body", r.body}, {"headers", r.headers}, {"verdict", r.verdict}, {"at_ms", r.atMs},
                        {"response", r.response}});
    reply(res, list);
  });
  control_.Post("/__control/requests/clear", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.clear();
    reply(res, {{"cleared", true}});
  });
  control_.Get("/__control/mail", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Reading a code does not spend it, and one past its time is still shown; takeCode checks the
    // expiry.
    auto it = mail_.find(req.get_param_value("email") + "|" + req.get_param_value("type"));
    if (it == mail_.end()) return reply(res, {{"error", "no mail"}}, 404);
    reply(res, {{"code", it->second.first}});
  });
  // A second paying account beside the demo one (for account switches).
  control_.Post("/__control/user", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    const std::string email = text(in, "email");
    if (email.find('@') == std::string::npos || userByEmail(email)) return reply(res, {{"error", "bad email"}}, 400);
    User u;
    u.id = nextUserId_++;
    u.email = email;
    u.password = text(in, "password");
    u.inviteCode = "INV" + std::to_string(u.id);
    // Class, quota and the bought flag come from User's defaults, so this account is a paying one
    // at once. Unlike auth/register, no invite or mailed code is needed.
    u.planExpire = nowS() + 30LL * 86400;
    u.entryIps = {"127.0.0.1"};
    users_.push_back(u);
    reply(res, userInfo(users_.back()));
  });
  control_.Post("/__control/account", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    User* u = userByEmail(text(in, "email"));
    if (!u) return reply(res, {{"error", "unknown user"}}, 404);
    // Only fields present in the body change, so a test can adjust one at a time. A number that
    // cannot be read keeps the current value, and a boolean field given another type becomes
    // false.
    if (in.contains("account_status")) u->accountStatus = text(in, "account_status");
    if (in.contains("class")) u->cls = int(number(in, "class", u->cls));
    if (in.contains("plan_type")) u->planType = text(in, "plan_type");
    if (in.contains("plan_name")) u->planName = text(in, "plan_name");
    if (in.contains("plan_expire")) u->planExpire = number(in, "plan_expire", u->planExpire);
    if (in.contains("has_bought")) u->hasBought = in["has_bought"].is_boolean() && in["has_bought"].get<bool>();
    if (in.contains("two_factor")) u->twoFactor = in["two_factor"].is_boolean() && in["two_factor"].get<bool>();
    if (in.contains("device_limit")) u->deviceLimit = int(number(in, "device_limit", u->deviceLimit));
    if (in.contains("device_count")) u->deviceCountOverride = int(number(in, "device_count", -1));
    if (in.contains("balance_fen")) u->balanceFen = number(in, "balance_fen", u->balanceFen);
    if (in.contains("purchase_mode")) u->purchaseMode = text(in, "purchase_mode");
    if (in.contains("purchase_path")) u->purchasePath = text(in, "purchase_path");
    if (in.contains("renew_after_info")) u->renewAfterInfo = int(number(in, "renew_after_info", -1));
    if (in.contains("entry_server_ips") && in["entry_server_ips"].is_array())
      u->entryIps = in["entry_server_ips"].get<std::vector<std::string>>();
    if (in.contains("dns_nameservers") && in["dns_nameservers"].is_array()) {
      u->dnsServers = in["dns_nameservers"].get<std::vector<std::string>>();
      // The name servers are part of the subscription's text, so its revision has to rise for
      // clients to fetch it again. The other fields here leave the revision alone.
      u->subscriptionRevision++;
    }
    reply(res, userInfo(*u));
  });
  control_.Post("/__control/revision", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    User* u = userByEmail(text(in, "email"));
    if (!u) return reply(res, {{"error", "unknown user"}}, 404);
    // Without a value the revision goes up by one; with a value it is set as given, lower ones
    // included. The three counters below belong to the whole service, not to this user.
    u->subscriptionRevision = number(in, "value", u->subscriptionRevision + 1);
    if (in.value("messages", false)) ++messagesRevision_;
    if (in.value("policy", false)) ++policyRevision_;
    if (in.value("catalog", false)) ++catalogVersion_;
    reply(res, {{"subscription_revision", u->subscriptionRevision}});
  });
  control_.Post("/__control/expire-tokens", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // An expiry of 0 lies in the past, yet the tokens stay listed, so they count as expired and
    // not as unknown. Refresh tokens are untouched, which lets a client recover through
    // auth/refresh.
    for (auto& [token, entry] : accessTokens_) entry.second = 0;
    reply(res, {{"expired", accessTokens_.size()}});
  });
  control_.Post("/__control/revoke-refresh", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const size_t n = refreshTokens_.size();
    // Access tokens keep working until they expire; only the next auth/refresh fails, with 1001.
    refreshTokens_.clear();
    reply(res, {{"revoked", n}});
  });
  control_.Post("/__control/clock", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // The offset is set and not added: sending 60000 twice still gives 60000, and an empty body
    // returns to the real time.
    clockOffsetMs_ = number(bodyOf(req), "offset_ms", 0);
    reply(res, {{"offset_ms", clockOffsetMs_}, {"server_time", nowMs() / 1000}});
  });
  // Top-level fields of the failover policy's answer (schema_version, scope,
  // min_supported_build, kill_switch, global_pause, global, by_protocol,
  // by_line_id, ...) replaced by the body's; an empty body restores the
  // fixed policy. Each call is a new revision, announced in the meta.
  // One demo line's node stopped or started again: {"line": "香港 01" or
  // "日本 01", "running": false}. The line's address stays in the profile, so
  // a stopped node is a line that stops answering.
  control_.Post("/__control/node", [this, reply](const httplib::Request& req, httplib::Response& res) {
    const json in = bodyOf(req);
    const std::string line = text(in, "line");
    // The numbers are the node indexes that setNodeControl describes, and -1 marks an unknown
    // name.
    const int node = line == "香港 01" ? 0 : line == "日本 01" ? 1 : -1;
    if (node < 0) return reply(res, {{"error", "unknown line"}}, 404);
    const bool running = in.is_object() && in.value("running", true);
    // Called without mutex_, so requests are not held up while a node starts or stops. With no
    // control installed this is false and the answer is 500.
    const bool done = nodeControl_ && nodeControl_(node, running);
    reply(res, {{"line", line}, {"running", running}, {"ok", done}}, done ? 200 : 500);
  });
  control_.Post("/__control/failover-policy", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    policyOverride_ = in.is_object() ? in : json::object();
    ++policyRevision_;
    reply(res, {{"policy_revision", policyRevision_}, {"override", policyOverride_}});
  });
  // The published release: version, version_code, update_type, changelog,
  // download {url, mirrors, file_size, sha256}, fallback_page,
  // arch_downloads; "lagging": true answers no update whatever is asked.
  // An empty body restores the fixed development release.
  control_.Post("/__control/update-release", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    json in = bodyOf(req);
    if (!in.is_object()) in = json::object();
    releaseLagging_ = in.value("lagging", false);
    // Taken out before storing because system/update-check copies the whole release into its
    // answer. It also means a body with only "lagging" counts as no published release.
    in.erase("lagging");
    release_ = in;
    reply(res, {{"release", release_}, {"lagging", releaseLagging_}});
  });
  control_.Post("/__control/meta", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier extra fields as a whole, so an empty body removes them.
    extraMeta_ = bodyOf(req);
    reply(res, extraMeta_);
  });
  control_.Post("/__control/order-paid", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string tradeno = text(bodyOf(req), "tradeno");
    auto it = orders_.find(tradeno);
    if (it == orders_.end()) return reply(res, {{"error", "unknown order"}}, 404);
    // The iterator stays valid across this call as long as the order is not erased, because
    // std::map does not move its entries. The reply therefore shows the order after payment.
    fulfilOrder(tradeno);
    reply(res, it->second);
  });
  // An order's status as the checkout would leave it ("payment_received",
  // "fulfill_failed", "pending_payment"); "fulfilled" pays it.
  control_.Post("/__control/order-status", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    const std::string tradeno = text(in, "tradeno");
    auto it = orders_.find(tradeno);
    if (it == orders_.end()) return reply(res, {{"error", "unknown order"}}, 404);
    const std::string status = text(in, "status");
    // Payment goes through fulfilOrder so that a chunk also counts towards its intent. Other words
    // are written as they come, without a check against a list.
    if (status == "fulfilled") fulfilOrder(tradeno);
    else it->second["status"] = status;
    reply(res, it->second);
  });
  // The next `count` calls of `path` answer with `mode`: a service code
  // ("1009", "1013", "1006"), "quote_changed", "malformed", "status:<word>", "stale",
  // "stale_retry", "hang", "drop_before" (nothing applied), "apply_drop"
  // (applied, then the connection closes unanswered) or "no_log_id" (a
  // success without data fields).
  control_.Post("/__control/path-fault", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const json in = bodyOf(req);
    auto& queue = pathFaults_[text(in, "path")];
    // New modes go behind those already waiting. Two calls of "hang" followed by one "1009" make
    // the path hang twice and then answer 1009. A count of 0 adds nothing.
    for (long long i = 0; i < number(in, "count", 1); ++i) queue.push_back(text(in, "mode"));
    reply(res, {{"queued", queue.size()}});
  });
  control_.Get("/__control/ledger", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    reply(res, ledger_);
  });
  control_.Get("/__control/uploads", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    reply(res, uploads_);
  });
  control_.Get("/__control/binds", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& u : users_)
      if (!u.csSession.empty()) list.push_back({{"user", u.id}, {"session_id", u.csSession}});
    reply(res, list);
  });
  control_.Post("/__control/reset", [this, reply](const httplib::Request&, httplib::Response& res) {
    // Hosts without a listener are gathered under mutex_ but reopened after it is released, in
    // keeping with the lock order of the fault handler.
    std::vector<Host*> refused;
    {
      std::lock_guard lock(mutex_);
      for (auto& h : hosts_) {
        if (!h->server) refused.push_back(h.get());
        h->fault = Fault::none;
      }
      // Clears what a test sets up or observes. Accounts, tokens, mail, orders, split intents,
      // keyed purchases and uploads are kept, and so are the revision counters.
      requests_.clear();
      crafted_.clear();
      pathFaults_.clear();
      ledger_.clear();
      // Wakes answers that are still hanging, which would otherwise wait on after their fault was
      // removed.
      ++resets_;
      clockOffsetMs_ = 0;
      extraMeta_ = json::object();
      policyOverride_ = json::object();
      release_ = json::object();
      releaseLagging_ = false;
    }
    std::lock_guard hostsLock(hostsMutex_);
    for (Host* h : refused) listenHost(*h, port_);
    reply(res, {{"reset", true}});
  });
  control_.Post("/__control/shutdown", [this, reply](const httplib::Request&, httplib::Response& res) {
    reply(res, {{"stopping", true}});
    // The answer is sent only after this handler returns, so stop() runs on a thread of its own 50
    // ms later. Called directly, it would run inside a control request before the client has its
    // reply.
    std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop();
    }).detach();
  });
}

}  // namespace devservice
