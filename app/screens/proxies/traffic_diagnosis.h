#pragma once
// The traffic source diagnosis as data: the report of one range (or one
// day) over the sampler's history, its plain-text form for the export, and
// the small texts the page shows. Pure and thread-free: the page builds the
// report on a worker from a copy of the history, with the words looked up
// beforehand on the interface thread.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

#include "traffic/traffic_history.h"

namespace quorvex {

enum class DiagnosisRange { day, week, month };

int diagnosisRangeDays(DiagnosisRange range);

struct DiagnosisChartPoint {
  QString label;
  qint64 upload = 0;
  qint64 download = 0;
  std::optional<QString> dateKey;
  bool unrecorded = false;
};

struct DiagnosisSourceRow {
  QString name;
  TrafficCounters viaProxy;
  TrafficCounters direct;
  std::optional<QString> peakText;
  std::optional<TrafficTargetEntry> topTarget;
};

struct DiagnosisDayDetail {
  QString dateKey;
  HourlyValues hourlyUpload{};
  HourlyValues hourlyDownload{};
  QMap<QString, HourlyValues> sourceHours;
  std::optional<QString> peakText;
  bool dayBucket = false;
  int recordedHours = 0;
};

struct DiagnosisReport {
  TrafficCounters viaProxy;
  TrafficCounters direct;
  QList<DiagnosisChartPoint> points;
  std::optional<int> selectedIndex;
  QList<DiagnosisSourceRow> sources;
  std::optional<DiagnosisDayDetail> dayDetail;
  QString chartTitle;
  QString rangeLabel;
  std::optional<QString> updatedAt;
  std::optional<QString> gapText;
  bool unknownProcess = false;
  bool empty = false;
};

// The words of the report, in the current language; look them up on the
// interface thread (`diagnosisWords`) and hand them to the worker.
struct DiagnosisWords {
  QString noData;          // "暂无数据"
  QString peakSlot;        // "高峰 {x}:00 时段"
  QString peakWindow;      // "高峰 {x}–{y}"
  QString gapUnread;       // "有 {x} 分钟未能读取连接数据"
  QString gapUnknown;      // "部分目标因入口类型未知未归因（{x}）"
  QString gapMerged;       // "部分低流量目标已合并为「其他」"
  QString gapJoin;         // "；"
  QString gapTail;         // "。缺口不代表没有流量。"
  QString chartMonth, chartWeek, chartDay;
  QString rangeMonth, rangeWeek, rangeDay;
  QString singleDay;       // "{x}（单日）"
  // The export's lines.
  QString reportTitle, reportRange, reportViaProxy, reportDirect, reportSources, reportTarget, reportRule,
      reportLine, reportGaps, reportNote;
};
DiagnosisWords diagnosisWords();

// 0 B … 1023 B, then KB, MB and GB with one decimal.
QString formatDiagnosisBytes(qint64 bytes);
// "yyyy-MM-dd" of a local date.
QString localDateKey(const QDate& date);

// None when there is no loaded history.
std::optional<DiagnosisReport> buildDiagnosisReport(const std::optional<TrafficHistory>& history,
                                                    DiagnosisRange range, const std::optional<QString>& selectedDay,
                                                    const QDateTime& now, const QTimeZone& zone,
                                                    const DiagnosisWords& words);
// The export, one line per entry joined with "\n".
QString renderDiagnosisReportText(const DiagnosisReport& report, const DiagnosisWords& words);

// The status card's one text when there is no report or it is empty.
// `readFailed`: the sampler stopped for this session after a failed read.
QString diagnosisStatusText(bool switchOn, bool recording, bool readFailed, bool proxyStarted);
// "有记录 N 小时" only for 1 to 23 recorded hours.
std::optional<QString> recordedHoursChip(int hours);

}  // namespace quorvex
