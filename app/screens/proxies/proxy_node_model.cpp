/*
 * Holds a group's nodes in the order given, with a copy of each node's delay for one test address
 * beside them. setNodes replaces everything and resets the view; later delay results go through
 * applyDelays, which compares them with the copy and signals just the rows that differ. The
 * selected and marked nodes are kept by name, so they survive a reset and may name a node that is
 * not in the list.
 */
#include "screens/proxies/proxy_node_model.h"

namespace quorvex {

ProxyNodeModel::ProxyNodeModel(QObject* parent) : QAbstractListModel(parent) {}

// The table is keyed by test address, then by node name. A gap at either level means untested,
// which differs from a stored 0.
std::optional<int> ProxyNodeModel::delayIn(const DelayTable& delays, const QString& name) const {
  const auto inner = delays.constFind(testUrl_);
  if (inner == delays.cend()) return std::nullopt;
  const auto entry = inner->constFind(name);
  if (entry == inner->cend()) return std::nullopt;
  return *entry;
}

void ProxyNodeModel::setNodes(QList<Proxy> nodes, const DelayTable& delays, const QString& testUrl) {
  beginResetModel();
  nodes_ = std::move(nodes);
  testUrl_ = testUrl;
  rows_.clear();
  rows_.reserve(nodes_.size());
  delays_.clear();
  delays_.reserve(nodes_.size());
  for (int i = 0; i < int(nodes_.size()); ++i) {
    rows_.insert(nodes_.at(i).name, i);  // a later duplicate overwrites; fixed below
    delays_.append(delayIn(delays, nodes_.at(i).name));
  }
  // Walking backwards lets the lowest index be written last: for names A, B, A the first loop
  // leaves A at 2 and this one ends with A at 0.
  for (int i = int(nodes_.size()) - 1; i >= 0; --i) rows_[nodes_.at(i).name] = i;
  endResetModel();
}

void ProxyNodeModel::markRow(const QString& name, int role) {
  const int row = rowOf(name);
  if (row >= 0) emit dataChanged(index(row), index(row), {role});
}

void ProxyNodeModel::setSelected(const std::optional<QString>& name) {
  if (name == selected_) return;
  // The new value is stored before any signal, so a view that reads data() in response already
  // sees it for both the old and the new row.
  const std::optional<QString> old = std::exchange(selected_, name);
  if (old) markRow(*old, SelectedRole);
  if (name) markRow(*name, SelectedRole);
}

void ProxyNodeModel::setMarked(const std::optional<QString>& name) {
  if (name == marked_) return;
  const std::optional<QString> old = std::exchange(marked_, name);
  if (old) markRow(*old, MarkedRole);
  if (name) markRow(*name, MarkedRole);
}

// Rows stay where they are even when the list was sorted by delay; a new order needs another
// setNodes.
int ProxyNodeModel::applyDelays(const DelayTable& delays) {
  int changed = 0;
  for (int i = 0; i < int(nodes_.size()); ++i) {
    const std::optional<int> next = delayIn(delays, nodes_.at(i).name);
    if (next == delays_.at(i)) continue;
    delays_[i] = next;
    ++changed;
    emit dataChanged(index(i), index(i), {DelayRole});
  }
  return changed;
}

int ProxyNodeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(nodes_.size());
}

QVariant ProxyNodeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(nodes_.size())) return {};
  const Proxy& node = nodes_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case NameRole:
      return node.name;
    case TypeRole:
      return node.type;
    case DelayRole: {
      const std::optional<int>& d = delays_.at(index.row());
      return d ? QVariant(*d) : QVariant();
    }
    case SelectedRole:
      return selected_ && *selected_ == node.name;
    case MarkedRole:
      return marked_ && *marked_ == node.name;
    default:
      return {};
  }
}

}  // namespace quorvex
