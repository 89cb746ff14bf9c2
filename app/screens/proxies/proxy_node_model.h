#pragma once
// The nodes of one group as a list model: thousands of nodes are one view,
// and a delay result touches only the row it is for.
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <optional>

#include "core/core_proxies.h"
#include "models/connection_records.h"

namespace quorvex {

class ProxyNodeModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    TypeRole,
    DelayRole,     // int, or invalid when never tested
    SelectedRole,  // the group's current node
    MarkedRole,    // the group's stored choice: the node it uses now (the corner mark)
  };

  explicit ProxyNodeModel(QObject* parent = nullptr);

  void setNodes(QList<Proxy> nodes, const DelayTable& delays, const QString& testUrl);
  const QList<Proxy>& nodes() const { return nodes_; }
  void setSelected(const std::optional<QString>& name);
  void setMarked(const std::optional<QString>& name);
  // Emits dataChanged for the rows whose delay differs; answers their count.
  int applyDelays(const DelayTable& delays);
  int rowOf(const QString& name) const { return rows_.value(name, -1); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void markRow(const QString& name, int role);
  std::optional<int> delayIn(const DelayTable& delays, const QString& name) const;

  QList<Proxy> nodes_;
  QList<std::optional<int>> delays_;
  QHash<QString, int> rows_;  // first row of each name
  QString testUrl_;
  std::optional<QString> selected_;
  std::optional<QString> marked_;
};

}  // namespace quorvex
