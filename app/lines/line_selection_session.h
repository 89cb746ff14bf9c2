#pragma once
// The line selection's session: one per process, made on first use. Every
// message that changes or restates the selected proxies carries its id and
// the next value of its one counter, so the core can tell a late or repeated
// selection from a newer one.
#include <QString>

namespace quorvex {

class LineSelectionSession {
 public:
  LineSelectionSession();

  // 32 lower-case hexadecimal digits from the secure random source; empty
  // when that source failed (logged).
  const QString& sid() const { return sid_; }
  // The counter increased before every send; the new value.
  qint64 nextSeq() { return ++seq_; }
  qint64 seq() const { return seq_; }

 private:
  QString sid_;
  qint64 seq_ = 0;
};

}  // namespace quorvex
