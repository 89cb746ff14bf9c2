/*
 * Turns the recorded traffic history into a report made of plain values, and that report into text
 * for export. buildDiagnosisReport() splits the history into day views, takes either one selected
 * day or the whole range, and derives totals, source rows, chart points, day detail and gap text
 * from them. Its texts come from a DiagnosisWords value that the caller gets from diagnosisWords()
 * first, so building a report looks up no translation itself. renderDiagnosisReportText() reads
 * only the finished report and the same words.
 */
#include "screens/proxies/traffic_diagnosis.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "l10n/localized_message.h"
#include "traffic/traffic_summary.h"

namespace quorvex {

namespace {

// Hour entries in the history are counted in whole hours from the epoch; this factor turns such a
// count into milliseconds.
constexpr qint64 kHourMs = 3'600'000;

// Pads to two digits: 7 gives "07", 13 stays "13".
QString two(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Fills the placeholders by position: "{x} of {y}" with "3" and "8" gives "3 of 8". Values after
// the third are ignored, and a placeholder without a value stays in the text.
QString fill(QString text, const QStringList& values) {
  static const char* names[] = {"{x}", "{y}", "{z}"};
  for (int i = 0; i < values.size() && i < 3; ++i) text.replace(QLatin1String(names[i]), values[i]);
  return text;
}

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

// The range named month covers 180 days, not 30; the chart window is built from this number. The
// return after the switch also answers 180 for a value outside the enum.
int diagnosisRangeDays(DiagnosisRange range) {
  switch (range) {
    case DiagnosisRange::day: return 1;
    case DiagnosisRange::week: return 7;
    case DiagnosisRange::month: return 180;
  }
  return 180;
}

// The messages are looked up without arguments, so {x}, {y} and {z} stay in them until fill() puts
// in the report's values.
DiagnosisWords diagnosisWords() {
  DiagnosisWords w;
  w.noData = localizedMessage("No data yet", "tsdNoData");
  w.peakSlot = localizedMessage("Peak {x}:00 hour", "tsdPeakSlot");
  w.peakWindow = localizedMessage("Peak {x}–{y}", "tsdPeakWindow");
  w.gapUnread = localizedMessage("{x} minutes of connection data could not be read", "tsdGapUnread");
  w.gapUnknown = localizedMessage("Some targets were not attributed because the inbound type was unknown ({x})",
                                  "tsdGapUnknown");
  w.gapMerged = localizedMessage("Some low-traffic targets were merged into “Other”", "tsdGapMerged");
  w.gapJoin = localizedMessage("; ", "tsdGapJoin");
  w.gapTail = localizedMessage(". A gap does not mean there was no traffic.", "tsdGapTail");
  w.chartMonth = localizedMessage("Last 180 days · daily proxy traffic", "tsdChartMonth");
  w.chartWeek = localizedMessage("Last 7 days · daily proxy traffic", "tsdChartWeek");
  w.chartDay = localizedMessage("Today · hourly proxy traffic", "tsdChartDay");
  w.rangeMonth = localizedMessage("Last 180 days", "tsdRangeMonth");
  w.rangeWeek = localizedMessage("Last 7 days", "tsdRangeWeek");
  w.rangeDay = localizedMessage("Today (since 0:00)", "tsdRangeDay");
  w.singleDay = localizedMessage("{x} (single day)", "tsdSingleDay");
  w.reportTitle = localizedMessage("Traffic source diagnosis (this device · sampled data)", "tsdReportTitle");
  w.reportRange = localizedMessage("Range: {x}", "tsdReportRange");
  w.reportViaProxy = localizedMessage("Via proxy: {x} (upload {y} · download {z})", "tsdReportViaProxy");
  w.reportDirect = localizedMessage("Direct: {x}", "tsdReportDirect");
  w.reportSources = localizedMessage("Main proxy traffic sources:", "tsdReportSources");
  w.reportTarget = localizedMessage("   mostly {x}", "tsdReportTarget");
  w.reportRule = localizedMessage(" · rule {x}", "tsdReportRule");
  w.reportLine = localizedMessage(" · line {x}", "tsdReportLine");
  w.reportGaps = localizedMessage("Data gaps: {x}", "tsdReportGaps");
  w.reportNote = localizedMessage(
      "Note: this report comes from low-frequency sampling every 60 seconds. It is a clue to sustained traffic, not "
      "a billing record of your plan; the figures are usually below the plan's real usage (short connections may "
      "not be recorded, and protocol overhead and line multipliers are not included), so they cannot be used to "
      "reconcile traffic.",
      "tsdReportNote");
  return w;
}

// Units are steps of 1024, chosen before rounding: 1023 gives "1023 B", 1536 gives "1.5 KB",
// 1048576 gives "1.0 MB", while 1048575 still reads "1024.0 KB".
QString formatDiagnosisBytes(qint64 n) {
  if (n >= 1'073'741'824) return oneDecimal(double(n) / 1'073'741'824.0) + QStringLiteral(" GB");
  if (n >= 1'048'576) return oneDecimal(double(n) / 1'048'576.0) + QStringLiteral(" MB");
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  return oneDecimal(double(n) / 1024.0) + QStringLiteral(" KB");
}

// These strings are compared with the dates of the day views, so a change of format here would
// make every lookup miss.
QString localDateKey(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

// Days are cut in the given zone, both for the history and for today. A selected day that has no
// view does not lead to an empty report: the totals then cover the whole range.
std::optional<DiagnosisReport> buildDiagnosisReport(const std::optional<TrafficHistory>& history,
                                                    DiagnosisRange range, const std::optional<QString>& selectedDay,
                                                    const QDateTime& now, const QTimeZone& zone,
                                                    const DiagnosisWords& words) {
  // No history gives no report at all, while a loaded history without days gives an empty report
  // with texts but without chart points. Callers can tell the two apart.
  if (!history) return std::nullopt;
  DiagnosisReport report;
  const QList<TrafficDayView> views = buildTrafficDayViews(*history, zone);
  if (views.isEmpty()) {
    report.chartTitle = words.noData;
    report.rangeLabel = words.noData;
    report.empty = true;
    return report;
  }
  const int days = diagnosisRangeDays(range);
  const QDate today = now.toTimeZone(zone).date();
  // Lists the dates oldest first and ending today: for the week range on 10 March the loop runs
  // from 6 down to 0 and yields 4 March to 10 March.
  QStringList window;
  for (int n = days - 1; n >= 0; --n) window << localDateKey(today.addDays(-n));
  // Holds pointers into views, which is const and lives to the end of the function, so they stay
  // valid throughout.
  QHash<QString, const TrafficDayView*> byKey;
  for (const TrafficDayView& view : views) byKey.insert(view.date, &view);

  // The selected day is looked up among all views, not only those in the window.
  const TrafficDayView* selected = selectedDay ? byKey.value(*selectedDay, nullptr) : nullptr;
  QList<const TrafficDayView*> used;
  if (selected) {
    used << selected;
  } else {
    // Dates without a view are skipped here; they appear only as unrecorded points in the chart.
    for (const QString& key : window)
      if (const TrafficDayView* v = byKey.value(key, nullptr)) used << v;
  }
  qint64 unread = 0, unknownBytes = 0;
  bool merged = false;
  QList<TrafficDayView> usedViews;
  for (const TrafficDayView* v : used) {
    report.viaProxy.addAll(v->proxy);
    report.direct.addAll(v->direct);
    unread += v->ipcUnavailableSeconds;
    unknownBytes += v->typeUnknownBytes;
    merged = merged || v->truncated;
    usedViews << *v;
  }
  // The rows below are the first ten in the order mergeSourceTotals() returns, so the ranking
  // rests on that order. The check for an unknown process looks at all sources, even those past
  // the tenth.
  const QList<SourceTrafficTotals> sources = mergeSourceTotals(usedViews);
  for (const SourceTrafficTotals& s : sources)
    if (s.name == QLatin1String("(unknown)")) report.unknownProcess = true;
  for (qsizetype i = 0; i < std::min<qsizetype>(10, sources.size()); ++i) {
    const SourceTrafficTotals& s = sources[i];
    DiagnosisSourceRow row;
    row.name = s.name;
    row.viaProxy = s.proxy;
    row.direct = s.direct;
    // A negative peak hour means there is none, and the row then carries no peak text.
    if (s.peakHour >= 0) row.peakText = fill(words.peakSlot, {two(s.peakHour)});
    if (!s.targets.isEmpty()) row.topTarget = s.targets.first();
    report.sources << row;
  }

  // The day range charts today by hour, with labels at 0, 6, 12 and 18. These points carry no date
  // key, so they cannot be selected, and without a view for today they stay at zero rather than
  // being marked unrecorded.
  if (range == DiagnosisRange::day) {
    const TrafficDayView* todayView = byKey.value(window.last(), nullptr);
    for (int h = 0; h < 24; ++h) {
      DiagnosisChartPoint p;
      if (h % 6 == 0) p.label = QString::number(h);
      if (todayView) {
        p.upload = todayView->hourlyUpload[h];
        p.download = todayView->hourlyDownload[h];
      }
      report.points << p;
    }
  } else {
    for (int i = 0; i < window.size(); ++i) {
      const QString& key = window[i];
      DiagnosisChartPoint p;
      const bool last = i == window.size() - 1;
      // A week labels each day. The 180-day window labels indexes 0, 5 up to 175 plus the last,
      // 179, so today has its label too. "2024-03-10" is cut to "03-10" and shown as "03/10".
      if (window.size() <= 7 || i % 5 == 0 || last) p.label = key.mid(5).replace(QLatin1Char('-'), QLatin1Char('/'));
      const TrafficDayView* v = byKey.value(key, nullptr);
      if (v) {
        p.upload = v->proxy.upload;
        p.download = v->proxy.download;
      }
      // Set even for a day without data, so that day can still be picked in the chart.
      p.dateKey = key;
      p.unrecorded = !v;
      report.points << p;
    }
    // Uses the requested day rather than the view found for it, so a day without records is still
    // highlighted although there is no detail for it.
    if (selectedDay) {
      const int at = window.indexOf(*selectedDay);
      if (at >= 0) report.selectedIndex = at;
    }
  }

  if (selected) {
    DiagnosisDayDetail d;
    d.dateKey = selected->date;
    d.hourlyUpload = selected->hourlyUpload;
    d.hourlyDownload = selected->hourlyDownload;
    d.sourceHours = selected->processHours;
    d.recordedHours = int(selected->coveredHours);
    // Tells whether the history holds this date as an entry already summed by day.
    d.dayBucket = std::any_of(history->days.begin(), history->days.end(),
                              [&](const TrafficDayBucket& b) { return b.date == selected->date; });
    // Only a strictly larger sum replaces the peak, so the earliest of equal hours wins, and a day
    // of zeros keeps -1 and gets no peak text.
    int peak = -1;
    qint64 most = 0;
    for (int h = 0; h < 24; ++h) {
      const qint64 sum = d.hourlyUpload[h] + d.hourlyDownload[h];
      if (sum > most) {
        most = sum;
        peak = h;
      }
    }
    if (peak >= 0) d.peakText = fill(words.peakWindow, {two(peak) + QStringLiteral(":00"), two((peak + 1) % 24) + QStringLiteral(":59")});
    report.dayDetail = d;
  }

  QStringList gaps;
  // Up to 60 unread seconds are not worth a mention. Above that the value is rounded to minutes:
  // 61 gives 1, 90 gives 2.
  if (unread > 60) gaps << fill(words.gapUnread, {QString::number(std::llround(double(unread) / 60.0))});
  if (unknownBytes > 0) gaps << fill(words.gapUnknown, {formatDiagnosisBytes(unknownBytes)});
  if (merged) gaps << words.gapMerged;
  // The closing sentence is added once after the joined parts, and no gaps means no text at all.
  if (!gaps.isEmpty()) report.gapText = gaps.join(words.gapJoin) + words.gapTail;

  if (!history->hours.isEmpty()) {
    // Takes the start of the last hour entry, so this counts on the list ending with the newest
    // hour.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(history->hours.last().hour * kHourMs, zone);
    report.updatedAt = start.toString(QStringLiteral("HH:mm"));
  }
  switch (range) {
    case DiagnosisRange::month:
      report.chartTitle = words.chartMonth;
      report.rangeLabel = words.rangeMonth;
      break;
    case DiagnosisRange::week:
      report.chartTitle = words.chartWeek;
      report.rangeLabel = words.rangeWeek;
      break;
    case DiagnosisRange::day:
      report.chartTitle = words.chartDay;
      report.rangeLabel = words.rangeDay;
      break;
  }
  // Comes after the switch to replace its range label; the chart title stays, because the chart
  // still shows the whole range around the selected day.
  if (selected) report.rangeLabel = fill(words.singleDay, {selected->date});
  // Gap text and chart points do not count here, so a report may be empty and still carry both.
  report.empty = report.viaProxy.isZero() && report.direct.isZero() && sources.isEmpty();
  return report;
}

// Reads the texts already placed in the report, so it should get the same words the report was
// built with, or languages would mix.
QString renderDiagnosisReportText(const DiagnosisReport& report, const DiagnosisWords& words) {
  QStringList lines;
  lines << words.reportTitle;
  lines << fill(words.reportRange, {report.rangeLabel});
  lines << fill(words.reportViaProxy, {formatDiagnosisBytes(report.viaProxy.total()),
                                       formatDiagnosisBytes(report.viaProxy.upload),
                                       formatDiagnosisBytes(report.viaProxy.download)});
  lines << fill(words.reportDirect, {formatDiagnosisBytes(report.direct.total())});
  lines << QString() << words.reportSources;
  for (int i = 0; i < report.sources.size(); ++i) {
    const DiagnosisSourceRow& row = report.sources[i];
    // One arg() call with all values fills the markers in a single pass, so a "%4" inside a
    // process name is not taken for a marker.
    QString line = QStringLiteral("%1. %2  %3（↑%4 ↓%5）")
                       .arg(QString::number(i + 1), row.name, formatDiagnosisBytes(row.viaProxy.total()),
                            formatDiagnosisBytes(row.viaProxy.upload), formatDiagnosisBytes(row.viaProxy.download));
    if (row.peakText) line += QStringLiteral("  ") + *row.peakText;
    lines << line;
    if (row.topTarget) {
      QString target = fill(words.reportTarget, {row.topTarget->host});
      // Rule and line are added only when known, which keeps the export free of labels without a
      // value.
      if (!row.topTarget->rule.isEmpty()) target += fill(words.reportRule, {row.topTarget->rule});
      if (!row.topTarget->outbound.isEmpty()) target += fill(words.reportLine, {row.topTarget->outbound});
      lines << target;
    }
  }
  if (report.gapText) lines << QString() << fill(words.reportGaps, {*report.gapText});
  lines << QString() << words.reportNote;
  return lines.join(QLatin1Char('\n'));
}

// The first matching condition wins, from the user's own switch down to the connection. A
// switched-off recording therefore hides a read failure, and a paused one hides that nothing is
// connected.
QString diagnosisStatusText(bool switchOn, bool recording, bool readFailed, bool proxyStarted) {
  if (!switchOn)
    return localizedMessage("Recording is off. Once on, the lasting traffic sources of this device are sampled while "
                            "connected.",
                            "tsdStatusOff");
  if (!recording)
    return localizedMessage("Another instance may be running, so recording is paused this time; it resumes after a "
                            "restart.",
                            "tsdStatusBlocked");
  if (readFailed)
    return localizedMessage("Reading this device's records failed; recording is paused for this session. The "
                            "existing history is not overwritten.",
                            "tsdStatusReadFailed");
  if (proxyStarted)
    return localizedMessage("No lasting traffic source captured yet; short connections may not be recorded.",
                            "tsdStatusNothingYet");
  return localizedMessage("Nothing is recorded while not connected.", "tsdStatusNotConnected");
}

// A full day of 24 hours needs no remark and 0 has nothing to tell; 5 gives "5 hours recorded".
std::optional<QString> recordedHoursChip(int hours) {
  if (hours < 1 || hours > 23) return std::nullopt;
  return fill(localizedMessage("{x} hours recorded", "tsdRecordedHours"), {QString::number(hours)});
}

}  // namespace quorvex
