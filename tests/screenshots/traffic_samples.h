/*
 * Builds a traffic history by arithmetic alone, with nothing random, so the same clock, day count
 * and source count give the same result. The outer loop makes one bucket per day, oldest first and
 * today last. The inner loop derives one byte figure per source and feeds the entry, the day's
 * totals and the hourly columns from it.
 */
#pragma once
// A traffic history of `days` local days ending today with `sources`
// sources, for the diagnosis page's screenshots and benchmark.
#include <QDateTime>
#include <QTimeZone>

#include "traffic/traffic_history.h"
#include "traffic/traffic_recording.h"

namespace quorvex::shots {

inline TrafficHistory sampleTrafficHistory(qint64 account, const QDateTime& now, int days, int sources) {
  static const char* names[] = {"chromium", "firefox", "git", "steam", "局域网设备", "telegram-desktop", "code",
                                "(unknown)", "spotify", "thunderbird"};
  TrafficHistory h = TrafficHistory::init(account, now.addDays(-days).toMSecsSinceEpoch());
  const QDate today = now.date();
  for (int n = days - 1; n >= 0; --n) {
    // With 180 days this drops n = 7, 18 and so on up to 172, leaving 164 buckets.
    if (n % 11 == 7) continue;  // a few days without a record
    TrafficDayBucket d;
    d.date = today.addDays(-n).toString(QStringLiteral("yyyy-MM-dd"));
    d.coveredHours = n == 0 ? now.time().hour() + 1 : 24;
    const qint64 scale = 1 + (n * 37) % 17;
    for (int s = 0; s < sources; ++s) {
      ProxyTrafficEntry e;
      e.name = s < 10 ? QString::fromUtf8(names[s]) : QStringLiteral("process-%1").arg(s);
      // Each source gets about half of the one before: today, at scale 1, source 0 has 750,004,096
      // bytes. The shift stops at 20, so a long source list stays within a valid shift.
      const qint64 bytes = scale * (3'000'000'000LL >> std::min(s, 20)) / 4 + 4096;
      e.proxy = {bytes / 6, bytes - bytes / 6};
      e.direct = {s % 3 == 0 ? bytes / 20 : 0, s % 3 == 0 ? bytes / 10 : 0};
      e.peakHour = (9 + s * 5) % 24;
      e.peakBytes = bytes / 4;
      e.count = 10 + s;
      e.targets = {{QStringLiteral("cdn%1.example.com").arg(s), QStringLiteral("DOMAIN-SUFFIX, example.com"),
                    QStringLiteral("🇭🇰 香港 0%1").arg(1 + s % 3), e.proxy.upload, e.proxy.download}};
      d.proxy.addAll(e.proxy);
      d.direct.addAll(e.direct);
      for (int hr = 0; hr < 24; ++hr) {
        // Hours 8 to 23 get a sixteenth each, so the columns add up to the source's proxied bytes
        // but for rounding.
        const qint64 part = (hr >= 8 && hr <= 23) ? bytes / 16 : 0;
        if (s < 5) d.processHours[e.name][hr] += part;
        d.hourlyUpload[hr] += part / 6;
        d.hourlyDownload[hr] += part - part / 6;
      }
      d.processes << e;
    }
    d.ipcUnavailableSeconds = n == 3 ? 540 : 0;
    d.truncated = n == 5;
    h.days << d;
  }
  HostTrafficEntry hour;
  hour.hour = epochHourOf(now.toMSecsSinceEpoch());
  h.hours << hour;
  return h;
}

}  // namespace quorvex::shots
