/*
 * Gives GoogleTest PrintTo overloads, kept in Qt's namespace so that argument-dependent lookup
 * finds them; a list prints as {"a", "b"}.
 */
#pragma once
// Readable QString values in GoogleTest failure messages.
#include <QString>
#include <QStringList>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i)
    *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *os << '}';
}
QT_END_NAMESPACE
