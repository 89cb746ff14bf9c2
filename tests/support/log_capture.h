#pragma once
// Records every appLog entry made while it lives, as the console receives
// them ("[APP] " + message), with their level. Use it to assert on log lines
// and to prove that a secret never reached the log.
//
//   LogCapture logs;
//   runTheThing();
//   EXPECT_TRUE(logs.contains("[legacy-scrub] done (complete)"));
//   EXPECT_FALSE(logs.mentions(token));
//
// It listens on the console side, so it sees debug and silent entries too
// (both reported as debug) and works whether or not the in-app list is
// attached. Nested captures each see the entries made during their life.
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "foundation/logging/log_level.h"

namespace quorvex::test {

class LogCapture {
 public:
  struct Entry {
    LogLevel level;
    QString payload;  // "[APP] " + message
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // Payloads in order.
  QStringList lines() const;
  // Entries whose payload contains `fragment`.
  int count(const QString& fragment) const;
  bool contains(const QString& fragment) const { return count(fragment) > 0; }
  bool contains(const QString& fragment, LogLevel level) const;
  // Whether any entry contains `text` at all; meant for secrets.
  bool mentions(const QString& text) const { return !text.isEmpty() && contains(text); }
  void clear();

 private:
  friend struct LogCaptureHandler;
  void record(LogLevel level, const QString& payload);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace quorvex::test
