#pragma once
// The tray menu's model: entries built from the tray state, the sign-in
// state and the account's restriction; stable numeric identifiers per entry
// key for the whole process; the conversion to the tray's items.
//
//   QList<TrayMenuEntry> entries = buildTrayMenu(model);
//   QList<TrayMenuItem> items = toTrayItems(entries, registry, [](const TrayAction& a) { run(a); });
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include "account/user_info.h"
#include "lines/line_stand_in.h"
#include "models/connection_records.h"
#include "models/enums/screen_enums.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"
#include "foundation/json/ordered_map.h"

namespace quorvex {

struct TrayMenuKey {
  QString name;
  QStringList arguments;
  bool operator==(const TrayMenuKey&) const = default;
  bool operator<(const TrayMenuKey& other) const {
    return name != other.name ? name < other.name : arguments < other.arguments;
  }
  // "TrayMenuKey(<name>, [<arguments>])"
  QString toText() const;
};

struct TrayAction {
  enum class Kind { show, exit, shop, support, openLink, setTun, setStart, setAutoLaunch };
  Kind kind = Kind::show;
  QString url;         // openLink
  bool value = false;  // setTun, setStart, setAutoLaunch
  bool operator==(const TrayAction&) const = default;
  QString toText() const;
};

struct TrayMenuEntry {
  TrayMenuKey key;
  QString label;
  std::optional<TrayAction> action;
  std::optional<bool> checked;
  bool disabled = false;
  bool isSeparator = false;
  bool operator==(const TrayMenuEntry&) const = default;
  QString toText() const;
};

enum class TrayPurchaseRuleKind { inApp, web, none };
struct TrayPurchaseRule {
  TrayPurchaseRuleKind kind = TrayPurchaseRuleKind::inApp;
  QString path;  // web
};

// The account status card's view for the menu.
struct TrayStatusView {
  std::optional<QString> statusText;
  TrayPurchaseRule purchaseRule;
};

struct TrayMenuModel {
  QString displayName = QStringLiteral("Quorvex");
  AuthState authState = AuthState::unknown;
  std::optional<AccountBlockReason> restriction;
  bool isStart = false;
  // The core went away or stopped answering: no traffic goes through it.
  bool coreUnreachable = false;
  Mode mode = Mode::rule;
  QList<Group> groups;
  OrderedMap<QString, QString> selectedMap;
  // The groups a failover moved: the status line names the stand-in.
  LineStandIns standIns;
  bool tunEnable = false;
  bool autoLaunch = false;
  QString userCenterUrl;
  QString siteUrl;
  // Throws when the status card cannot be read (the menu then stays plain).
  std::function<TrayStatusView()> statusView;
};

TrayMenuPhase trayMenuPhase(const TrayMenuModel& model);
// The node in use: the selection of the first selectable group, followed
// through nested groups; none in direct mode.
std::optional<QString> nodeInUse(Mode mode, const QList<Group>& groups,
                                 const OrderedMap<QString, QString>& selectedMap);
// The same walk through a failover's stand-ins; `standInFor` names the
// user's line a stand-in on the way replaces.
struct TrayLineInUse {
  QString name;
  QString standInFor;
};
std::optional<TrayLineInUse> lineInUse(Mode mode, const QList<Group>& groups,
                                       const OrderedMap<QString, QString>& selectedMap, const LineStandIns& standIns);
QString trayStatusLine(const TrayMenuModel& model, const TrayStatusView& view);
QList<TrayMenuEntry> buildTrayMenu(const TrayMenuModel& model);
// "打开 Quorvex", a separator and "退出".
QList<TrayMenuEntry> fallbackTrayMenu(const QString& displayName);

// Identifiers 1024 … 65535, one per key, never reused within the process.
class TrayMenuIdRegistry {
 public:
  static constexpr int kFirstId = 1024;
  static constexpr int kLastId = 65535;
  std::optional<int> idFor(const TrayMenuKey& key);
  bool exhausted() const { return exhausted_; }
  int allocated() const { return int(ids_.size()); }

 private:
  std::map<TrayMenuKey, int> ids_;
  int next_ = kFirstId;
  bool exhausted_ = false;
};

// What the tray receives.
struct TrayMenuItem {
  enum class Type { normal, checkbox, separator };
  int id = 0;
  Type type = Type::normal;
  QString label;
  bool checked = false;
  bool disabled = false;
  std::function<void()> onClick;  // none for entries without an action
};

QList<TrayMenuItem> toTrayItems(const QList<TrayMenuEntry>& entries, TrayMenuIdRegistry& registry,
                                const std::function<void(const TrayAction&)>& runAction);

}  // namespace quorvex
