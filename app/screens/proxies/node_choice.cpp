#include "screens/proxies/node_choice.h"

#include "foundation/logging/app_log.h"
#include "screens/proxies/state_access.h"

namespace quorvex {

QString choiceForTap(const Group& group, const std::optional<QString>& fixed, const QString& node) {
  const bool automatic = group.type == GroupType::URLTest || group.type == GroupType::Fallback;
  return automatic && fixed && *fixed == node ? QString() : node;
}

QCoro::Task<std::optional<QString>> chooseGroupNode(StateContainer* state, DerivedState* derived,
                                                    ProxiesPorts ports, Group group, QString node) {
  if (!ports.changeProxy) co_return std::nullopt;
  const QString choice = choiceForTap(group, derived->getProxyNameProvider.member(group.name).value(), node);
  bool taken = false;
  try {
    QCoro::Task<bool> asking = ports.changeProxy(ChangeProxyParams{group.name, choice, std::nullopt});
    taken = co_await std::move(asking);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("[proxies] change proxy failed: %1").arg(QString::fromUtf8(error.what())), LogLevel::warning);
  }
  if (!taken) co_return std::nullopt;
  const std::optional<qint64> id = state->currentProfileIdProvider.value();
  QList<Profile> profiles = state->profilesProvider.value();
  for (Profile& profile : profiles) {
    if (!id || profile.id != *id) continue;
    if (choice.isEmpty())
      profile.selectedMap.remove(group.name);
    else
      profile.selectedMap.insert(group.name, choice);
  }
  state->profilesProvider.set(std::move(profiles));
  co_return choice;
}

}  // namespace quorvex
