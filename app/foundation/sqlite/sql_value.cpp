/*
 * Prints SQLite values as log text and looks up row columns by name. A default-built row has no
 * name list, so both lookups treat that as no columns at all.
 */
#include "foundation/sqlite/sql_value.h"

namespace quorvex {

QString sqlValueText(const SqlValue& value) {
  struct Visitor {
    QString operator()(SqlNull) const { return QStringLiteral("null"); }
    QString operator()(qint64 v) const { return QString::number(v); }
    QString operator()(double v) const { return QString::number(v); }
    QString operator()(const QString& v) const { return v; }
    QString operator()(const QByteArray& v) const {
      return QStringLiteral("<%1 bytes>").arg(v.size());
    }
  };
  return std::visit(Visitor{}, value);
}

const QStringList& SqlRow::columns() const {
  static const QStringList kNone;
  return columns_ ? *columns_ : kNone;
}

// With duplicate names the first one wins. The pointer aims into this row's own values, so it must
// not outlive the row.
const SqlValue* SqlRow::find(const QString& column) const {
  if (!columns_) return nullptr;
  const qsizetype index = columns_->indexOf(column);
  if (index < 0 || index >= values_.size()) return nullptr;
  return &values_[index];
}

}  // namespace quorvex
