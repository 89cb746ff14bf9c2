#pragma once
// The switch rows of the settings pages: which holder each row reads and
// what its change handler writes there. The pages bind a row by its section
// and title key and show `value()`; flipping the switch runs `onChanged`.
//
//   const QList<SettingsSwitchRow> rows = settingsSwitchRows(state);
//   const SettingsSwitchRow* row = findSwitchRow(rows, QStringLiteral("dns"), QStringLiteral("ipv6"));
//   auto done = row->onChanged(true);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "state/state_holder.h"

namespace quorvex {

class StateContainer;

// How a row turns its holder's record into the next one; none keeps it.
template <class R>
using SwitchRowUpdater = std::function<std::optional<R>(const R& current, bool value)>;

// The change handler of every row: the holder stores what the updater
// makes of its current value. Errors of the updater reach the caller.
template <class R>
QCoro::Task<> applySwitchRow(StateHolder<R>* holder, SwitchRowUpdater<R> updater, bool value) {
  holder->updateOrKeep([&](const R& current) { return updater(current, value); });
  co_return;
}

struct SettingsSwitchRow {
  // "general", "dns", "fallbackFilter", "network" or "vpn"; two rows share
  // a title ("IPv6", "systemProxy") and differ by it.
  QString section;
  // The title's message key; rows titled by a fixed word ("PreferH3",
  // "IPv6", "Geoip", "VPN") carry the word in lower case.
  QString titleKey;
  QString title;  // English
  std::optional<QString> descriptionKey;
  QString holder;  // name of the holder written
  std::function<bool()> value;
  std::function<QCoro::Task<>(bool)> onChanged;
};

// Every row, in the order of the settings pages. The container must
// outlive the rows.
QList<SettingsSwitchRow> settingsSwitchRows(StateContainer& state);
const SettingsSwitchRow* findSwitchRow(const QList<SettingsSwitchRow>& rows, const QString& section,
                                       const QString& titleKey);

}  // namespace quorvex
