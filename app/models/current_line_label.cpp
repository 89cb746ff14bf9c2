#include "models/current_line_label.h"

#include <QRegularExpression>

namespace quorvex {

QString effectivePick(const Group& group, const QString& selected) {
  const QString now = group.now.value_or(QString());
  if (group.type == GroupType::URLTest || group.type == GroupType::Fallback) return now.isEmpty() ? selected : now;
  return selected.isEmpty() ? now : selected;
}

QString stripEntryPrefix(const QString& name) {
  static const QRegularExpression kEntry(QStringLiteral("^_e\\d+_"));
  QString out = name;
  out.remove(kEntry);
  return out;
}

std::optional<QString> leadingFlag(const QString& text) {
  const QList<uint> points = text.left(4).toUcs4();
  auto regional = [](uint c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
  if (points.size() < 2 || !regional(points[0]) || !regional(points[1])) return std::nullopt;
  return text.left(4);
}

std::optional<CurrentLineLabel> resolveCurrentLineLabel(const QList<Group>& groups, Mode mode,
                                                        const QMap<QString, QString>& selections) {
  if (mode == Mode::direct) return std::nullopt;
  QList<const Group*> visible;
  QMap<QString, const Group*> hidden;
  for (const Group& group : groups) {
    if (group.hidden.value_or(false)) {
      hidden.insert(group.name, &group);
      continue;
    }
    if (mode == Mode::rule && group.name == QLatin1String("GLOBAL")) continue;
    visible << &group;
  }
  if (visible.isEmpty()) return std::nullopt;
  const Group& first = *visible.front();
  QString current = effectivePick(first, selections.value(first.name));
  if (current.isEmpty()) return std::nullopt;
  auto findVisible = [&](const QString& name) -> const Group* {
    for (const Group* group : visible)
      if (group->name == name) return group;
    return nullptr;
  };
  std::optional<QString> previous;
  bool atHidden = false;
  for (int hops = 0;;) {
    if (hops >= 4) break;
    if (hidden.contains(current)) {
      atHidden = true;
      break;
    }
    const Group* next = findVisible(current);
    if (!next) break;
    const QString pick = effectivePick(*next, selections.value(current));
    if (pick.isEmpty() || pick == current) {
      previous = current;
      break;
    }
    ++hops;
    previous = current;
    current = pick;
  }
  CurrentLineLabel line;
  line.leafName = stripEntryPrefix(current);
  line.label = line.leafName;
  if (previous && *previous != line.leafName) {
    const std::optional<QString> flag = leadingFlag(*previous);
    if (!(flag && flag == leadingFlag(line.leafName)))
      line.label = *previous + QStringLiteral(" \u00B7 ") + line.leafName;
  }
  line.group = previous.value_or(first.name);
  line.endsAtHiddenGroup = atHidden;
  return line;
}

}  // namespace quorvex
