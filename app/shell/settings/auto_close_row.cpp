/*
 * Shows the auto-close setting as a list row with a switch. The stored setting drives the switch
 * through bind(), and a tap goes to the handler of the matching settings row, so both places
 * change the value in the same way.
 */
#include "shell/settings/auto_close_row.h"

#include <QLabel>

#include "l10n/localized_message.h"
#include "shell/settings/switch_rows.h"
#include "state/state_container.h"

namespace quorvex {
namespace {

ListItem::Spec autoCloseSpec() {
  ListItem::Spec spec;
  spec.title = localizedMessage(QStringLiteral("Auto close connections"), QStringLiteral("autoCloseConnections"));
  spec.subtitle = localizedMessage(QStringLiteral("Auto close connections after change node"),
                                   QStringLiteral("autoCloseConnectionsDesc"));
  spec.inset = QMargins(16, 0, 8, 0);
  spec.titleGap = 12;
  return spec;
}

}  // namespace

AutoCloseConnectionsRow::AutoCloseConnectionsRow(StateContainer& state, QWidget* parent)
    : ListItem(autoCloseSpec(), {}, parent), state_(state) {
  setObjectName(QStringLiteral("autoCloseConnectionsRow"));
  titleLabel()->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
  watch_ = state_.appSettingProvider.listen(
      [this](const AppSettingProps& previous, const AppSettingProps& next) {
        // Other app settings change through the same provider; comparing this one field avoids
        // rebuilding the switch for them.
        if (previous.closeConnections != next.closeConnections) bind(next.closeConnections);
      });
  // Sets the first value, since the listener above acts only on a difference.
  bind(state_.appSettingProvider.value().closeConnections);
}

void AutoCloseConnectionsRow::bind(bool value) {
  // The handler captures the state rather than the row, so it needs only the state to be alive
  // when it runs.
  StateContainer* state = &state_;
  setAction(SwitchToggle{value, [state](bool next) {
                           // Looked up at each tap by group and key; if no row matches, the tap
                           // changes nothing in the settings.
                           const QList<SettingsSwitchRow> rows = settingsSwitchRows(*state);
                           if (const SettingsSwitchRow* row =
                                   findSwitchRow(rows, QStringLiteral("general"),
                                                 QStringLiteral("autoCloseConnections")))
                             row->onChanged(next);
                         }});
}

}  // namespace quorvex
