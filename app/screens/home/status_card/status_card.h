#pragma once
// The status card as the service pushes it, validated and cleaned: strict
// at the top (a faulty field rejects the card), forgiving inside (a faulty
// notice, line or action is dropped and named in `dropped`).
//
//   StatusCardParse parsed = parseStatusCard(envelope.data);
//   if (parsed.kind == StatusCardParse::Kind::ok) use(*parsed.card);
//   bool fits = card.basis == localCardBasis(user);
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "api/api_hosts.h"
#include "account/user_info.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(PurchaseMode, inApp, none, web);
QV_ENUM(NoticeTone, error, warning, ok, info);

struct PurchaseSetting {
  PurchaseMode mode = PurchaseMode::inApp;
  QString path;
  bool downgraded = false;
  bool operator==(const PurchaseSetting&) const = default;
};

struct ShopAction {
  QString label;
  QString category;
  bool operator==(const ShopAction&) const = default;
};
struct UpgradeAction {
  QString label;
  QList<qint64> shopIds;
  bool operator==(const UpgradeAction&) const = default;
};
struct WebAction {
  QString label;
  QString path;
  bool operator==(const WebAction&) const = default;
};
struct ChatAction {
  QString label;
  bool operator==(const ChatAction&) const = default;
};
using StatusAction = std::variant<ShopAction, UpgradeAction, WebAction, ChatAction>;

QString actionLabel(const StatusAction& action);
// "shop", "upgrade", "web" or "cs".
QString actionKind(const StatusAction& action);

struct StatusNotice {
  QString key;
  NoticeTone tone = NoticeTone::info;
  std::optional<QString> title;
  QList<QString> lines;
  std::optional<QString> note;
  QList<StatusAction> actions;
  bool endsWithPlan = false;
  std::optional<QString> icon;
  bool operator==(const StatusNotice&) const = default;
};

struct StatusCard {
  std::optional<qint64> generatedAt;
  int maxAgeSeconds = 30;
  QString basis;
  bool showUsage = false;
  PurchaseSetting purchase;
  std::optional<StatusNotice> primary;
  QList<StatusNotice> notices;
  QList<QString> dropped;
  bool operator==(const StatusCard&) const = default;
};

struct StatusCardParse {
  enum class Kind { ok, disabled, invalid };
  Kind kind = Kind::invalid;
  std::optional<StatusCard> card;
  QString reason;  // for invalid
};

StatusCardParse parseStatusCard(const nlohmann::ordered_json& data);

// None for a value that is not a text; "" when nothing visible is left.
std::optional<QString> cleanCardText(const nlohmann::ordered_json& value, int maxCodePoints);
QString localCardBasis(const UserInfo& user);

}  // namespace quorvex
