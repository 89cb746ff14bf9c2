#pragma once
// Which line is in use: the walk from the first visible group along its
// selections to the leaf, shown as "group · leaf" (or the leaf alone when
// both carry the same flag). The diagnostic snapshot and the bundle's
// capture store it.
//
//   if (auto line = resolveCurrentLineLabel(groups, Mode::rule, selections)) show(line->label);
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/connection_records.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

struct CurrentLineLabel {
  QString group;      // the last visible group followed
  QString label;
  QString leafName;   // entry prefix removed
  bool endsAtHiddenGroup = false;
  bool operator==(const CurrentLineLabel&) const = default;
};

// None in direct mode, without a visible group or without a pick.
std::optional<CurrentLineLabel> resolveCurrentLineLabel(const QList<Group>& groups, Mode mode,
                                                        const QMap<QString, QString>& selections);

// URL-test and fallback groups follow their `now`, the others the user's pick.
QString effectivePick(const Group& group, const QString& selected);
// Without a leading "_e<digits>_".
QString stripEntryPrefix(const QString& name);
// The two regional-indicator code points a text starts with, if any.
std::optional<QString> leadingFlag(const QString& text);

}  // namespace quorvex
