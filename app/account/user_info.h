#pragma once
// The signed-in user's record as the service sends it, and what the
// account screens derive from it.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorvex {

enum class AccountBlockReason { disabled, trafficExhausted, trialExpired, planExpired };

struct UserInfo {
  using Json = nlohmann::ordered_json;

  qint64 id = 0;
  QString email;
  QString planName;
  QString planType;
  qint64 planExpire = 0;
  qint64 transferUsed = 0;
  qint64 transferTotal = 0;
  qint64 userClass = 0;
  bool hasBought = false;
  QString accountStatus = QStringLiteral("active");
  qint64 deviceLimit = 0;
  qint64 deviceCount = 0;
  qint64 effectiveDeviceCount = 0;
  qint64 lanShareTotal = 0;
  qint64 lanShareSelfCount = 0;
  std::optional<QString> suspendReason;
  QString inviteCode;
  qint64 inviteNum = 0;
  double paybackRate = 0;

  // None when a required key is missing or of the wrong type.
  static std::optional<UserInfo> fromJson(const Json& map);
  Json toJson() const;

  bool isPersonalPaidPlan() const;
  bool isUnlimitedPersonal() const;
  bool isExemptFromTrafficBlock() const;
  std::optional<AccountBlockReason> blockReason() const;

  bool operator==(const UserInfo&) const = default;
};

// Status, class, purchase or expiry changed.
bool isBusinessChange(const UserInfo& a, const UserInfo& b);
QString describeBusinessChange(const UserInfo& a, const UserInfo& b);

// An integer as it is, a real truncated, a decimal text parsed; else none.
std::optional<qint64> readIntLenient(const nlohmann::ordered_json& value);

}  // namespace quorvex
