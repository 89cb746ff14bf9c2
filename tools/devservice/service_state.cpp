// The accounts, their sessions and the test node's port kept across runs
// of the double (--keep-state): written when the double stops, read when it
// starts. Orders, requests, faults and the ledger stay per run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "service.h"

namespace devservice {

namespace {

// The keys here must match those userFromJson reads. A field added to one function but not the
// other falls back to its default after a restart.
json userToJson(const User& u) {
  return {{"id", u.id},
          {"email", u.email},
          {"password", u.password},
          {"two_factor", u.twoFactor},
          {"ga_code", u.gaCode},
          {"invite_code", u.inviteCode},
          {"invite_num", u.inviteNum},
          {"plan_name", u.planName},
          {"plan_type", u.planType},
          {"class", u.cls},
          {"plan_expire", u.planExpire},
          {"transfer_used", u.transferUsed},
          {"transfer_total", u.transferTotal},
          {"has_bought", u.hasBought},
          {"account_status", u.accountStatus},
          {"device_limit", u.deviceLimit},
          {"devices", u.devices},
          {"subscription_revision", u.subscriptionRevision},
          {"entry_ips", u.entryIps},
          {"default_region", u.defaultRegion},
          {"balance_fen", u.balanceFen},
          {"purchase_mode", u.purchaseMode}};
}

// The id, email and password are required: at() throws when one is missing, and loadState then
// gives up on the file. Every other key falls back to the value a new User starts with, so a file
// without a newer key still loads.
User userFromJson(const json& j) {
  User u;
  u.id = j.at("id").get<int>();
  u.email = j.at("email").get<std::string>();
  u.password = j.at("password").get<std::string>();
  u.twoFactor = j.value("two_factor", u.twoFactor);
  u.gaCode = j.value("ga_code", u.gaCode);
  u.inviteCode = j.value("invite_code", u.inviteCode);
  u.inviteNum = j.value("invite_num", u.inviteNum);
  u.planName = j.value("plan_name", u.planName);
  u.planType = j.value("plan_type", u.planType);
  u.cls = j.value("class", u.cls);
  u.planExpire = j.value("plan_expire", u.planExpire);
  u.transferUsed = j.value("transfer_used", u.transferUsed);
  u.transferTotal = j.value("transfer_total", u.transferTotal);
  u.hasBought = j.value("has_bought", u.hasBought);
  u.accountStatus = j.value("account_status", u.accountStatus);
  u.deviceLimit = j.value("device_limit", u.deviceLimit);
  if (j.contains("devices")) u.devices = j.at("devices").get<std::set<std::string>>();
  u.subscriptionRevision = j.value("subscription_revision", u.subscriptionRevision);
  if (j.contains("entry_ips")) u.entryIps = j.at("entry_ips").get<std::vector<std::string>>();
  u.defaultRegion = j.value("default_region", u.defaultRegion);
  u.balanceFen = j.value("balance_fen", u.balanceFen);
  u.purchaseMode = j.value("purchase_mode", u.purchaseMode);
  return u;
}

std::string statePath(const std::string& folder) { return folder + "/state.json"; }
std::string statePath(const Options& options) { return statePath(options.folder); }

}  // namespace

// Needs no Service and takes no lock. A 0 in either place means there is no usable kept port,
// whether the file is missing, the JSON is broken, the key is absent or the number is out of
// range.
std::array<int, 2> keptNodePorts(const std::string& folder) {
  std::ifstream in(statePath(folder));
  if (!in) return {0, 0};
  std::stringstream text;
  text << in.rdbuf();
  try {
    const json doc = json::parse(text.str());
    auto port = [&](const char* key) {
      // An absent key gives 0, but a value that is not a number throws, and the catch below then
      // drops both ports.
      const int p = doc.value(key, 0);
      // For example, 18080 is passed on, while 70000 and -1 both become 0.
      return p > 0 && p < 65536 ? p : 0;
    };
    return {port("node_port"), port("second_node_port")};
  } catch (const std::exception&) {
    return {0, 0};
  }
}

void Service::loadState() {
  std::ifstream in(statePath(options_));
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const json doc = json::parse(text.str());
    // The accounts are converted into a local list first, so one that throws leaves users_
    // untouched.
    std::vector<User> users;
    for (const json& u : doc.at("users")) users.push_back(userFromJson(u));
    // An empty list keeps the accounts the service already has, and the stored tokens are skipped
    // with it.
    if (users.empty()) return;
    // Taken only after the accounts are parsed, then held to the end of the try block, because the
    // users, the id counter and both token maps change together.
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
    nextUserId_ = doc.value("next_user_id", nextUserId_);
    // The node moved (its old port was taken): a new revision of every
    // subscription tells the clients to fetch the profile with the new port.
    const int keptPort = doc.value("node_port", 0);
    const int keptSecond = doc.value("second_node_port", 0);
    // A kept port of 0 means none was stored and never counts as a move. With 9000/0 kept and
    // 9001/9002 in use, the first port differs and each revision rises by one; with 9001/0 kept,
    // nothing changes. If both ports moved, the revision still rises only once.
    if ((keptPort != 0 && keptPort != options_.nodePort) ||
        (keptSecond != 0 && keptSecond != options_.secondNodePort)) {
      for (User& u : users_) ++u.subscriptionRevision;
      std::cerr << "[devservice] test nodes moved from ports " << keptPort << "/" << keptSecond << " to "
                << options_.nodePort << "/" << options_.secondNodePort << "; subscriptions renewed\n";
    }
    // A missing array is read as empty. Tokens refer to accounts by id, which is why userFromJson
    // restores the ids as they were.
    for (const json& t : doc.value("refresh_tokens", json::array()))
      refreshTokens_[t.at("token").get<std::string>()] = t.at("user").get<int>();
    for (const json& t : doc.value("access_tokens", json::array()))
      accessTokens_[t.at("token").get<std::string>()] = {t.at("user").get<int>(), t.at("expires").get<long long>()};
    std::cerr << "[devservice] kept state: " << users_.size() << " accounts, " << refreshTokens_.size()
              << " sessions\n";
  } catch (const std::exception& e) {
    // A broken file starts the double fresh; it is replaced at the next stop.
    std::cerr << "[devservice] kept state unreadable, starting fresh: " << e.what() << "\n";
  }
}

void Service::saveState() {
  json doc;
  {
    // Only the snapshot is built under the lock. The file work below, with its wait for the disk,
    // runs after the lock is released and does not hold up other users of mutex_.
    std::lock_guard lock(mutex_);
    json users = json::array();
    for (const User& u : users_) users.push_back(userToJson(u));
    json refresh = json::array();
    for (const auto& [token, user] : refreshTokens_) refresh.push_back({{"token", token}, {"user", user}});
    json access = json::array();
    for (const auto& [token, entry] : accessTokens_)
      access.push_back({{"token", token}, {"user", entry.first}, {"expires", entry.second}});
    // These are the ports in use during this run; the next start compares its own with them in
    // loadState.
    doc = {{"users", users},         {"next_user_id", nextUserId_},       {"refresh_tokens", refresh},
           {"access_tokens", access}, {"node_port", options_.nodePort},
           {"second_node_port", options_.secondNodePort}};
  }
  const std::string path = statePath(options_);
  // The temporary file sits in the same folder, so the rename stays within one file system and
  // replaces the old state in a single step.
  const std::string temp = path + ".tmp";
  const std::string text = doc.dump(1);
  // Mode 0600 because the text holds passwords and session tokens. O_TRUNC clears what an
  // interrupted run may have left, and O_NOFOLLOW makes the open fail if the temporary name is a
  // symbolic link.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "[devservice] cannot write the kept state\n";
    return;
  }
  // A short write counts as a failure. The fsync comes before the rename so that the final name
  // does not come to point at data that has not reached the disk.
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // The rename is not tried after a failed write, so the previous state.json stays as it was and
  // only the temporary file is removed.
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::cerr << "[devservice] cannot write the kept state\n";
    ::unlink(temp.c_str());
  }
}

}  // namespace devservice
