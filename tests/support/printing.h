/*
 * Readable output for failed test checks. GoogleTest finds these overloads by argument-dependent
 * lookup, so the Qt ones sit in the global namespace and the constrained templates in that of the
 * enumerations and records they print.
 */
#pragma once
// Readable failure messages for QString, enumerations and records.
#include <QString>
#include <QStringList>
#include <ostream>

#include "foundation/json/record.h"

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
// A list of a and b prints as {"a", "b"}, an empty one as {}.
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{';
  for (qsizetype i = 0; i < list.size(); ++i)
    *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *os << '}';
}

namespace quorvex {

template <DescribedEnum E>
void PrintTo(const E& value, std::ostream* os) {
  *os << enumText(value).toStdString();
}

template <Record R>
void PrintTo(const R& value, std::ostream* os) {
  *os << rec::recordText(value).toStdString();
}

}  // namespace quorvex
