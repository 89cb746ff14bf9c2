#pragma once
// The traffic source diagnosis page: where this device's lasting proxied
// traffic came from, by range or by day with its hours, the recording
// switch, export and clear. The report is rebuilt on every change of the
// sampler, on a worker from a copy of the history; each build carries a
// generation, so a late build never replaces a newer one.
//
//   auto* page = new TrafficSourcePage(preference, ports);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "screens/proxies/traffic_diagnosis.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

class Clock;
class SwitchControl;
class TrafficRecordingPreference;
class TrafficSampler;

struct TrafficSourcePagePorts {
  std::weak_ptr<TrafficSampler> sampler;
  // Whether the proxy is started; none when it cannot be read.
  std::function<std::optional<bool>()> proxyStarted;
  // Asks where to save, proposing the name, and writes the bytes there: the
  // path, or none when the user cancelled. A failed write throws.
  std::function<QCoro::Task<std::optional<QString>>(QString name, QByteArray bytes)> saveFile;
  // The clear's question; true for "清空".
  std::function<QCoro::Task<bool>(QWidget* over)> confirmClear;
  Clock* clock = nullptr;
  QTimeZone zone = QTimeZone::systemTimeZone();
  QV_PORTS(proxyStarted, saveFile, confirmClear)
};

// The clear's question in the kit's dialog.
QCoro::Task<bool> askClearTrafficRecords(QPointer<QWidget> over);

class TrafficSourcePage : public PageScaffold {
  Q_OBJECT
 public:
  // The switch reads and saves the recording preference.
  TrafficSourcePage(TrafficRecordingPreference& preference, TrafficSourcePagePorts ports,
                    QWidget* parent = nullptr);
  ~TrafficSourcePage() override;

  // --- what the user does
  void setRange(DiagnosisRange range);
  // A tap on the chart's point: selects its day, or clears the selection
  // when it is the selected day already.
  void tapPoint(int index);
  void clearSelectedDay();
  QCoro::Task<> toggleRecording(bool on);
  QCoro::Task<> exportReport();
  QCoro::Task<> clearRecords();

  // --- what it shows
  DiagnosisRange range() const { return range_; }
  std::optional<QString> selectedDay() const { return selectedDay_; }
  bool switchValue() const { return switchOn_; }
  bool busy() const { return busy_; }
  std::optional<QString> message() const { return message_; }
  const std::optional<DiagnosisReport>& report() const { return report_; }
  // The generation of the shown report, and of the newest build asked for.
  quint64 shownGeneration() const { return shownGeneration_; }
  quint64 requestedGeneration() const { return generation_; }
  QString headerText() const;
  std::optional<QString> blockedNote() const;
  // The status card's text when it is shown.
  std::optional<QString> statusText() const;
  QWidget* contentRoot() const { return content_; }

 signals:
  void reportShown();

 private:
  void open();
  QCoro::Task<> runOpen();
  void rebuild();
  QCoro::Task<> build(quint64 generation, std::optional<TrafficHistory> history, DiagnosisRange range,
                      std::optional<QString> selected);
  void render();
  void renderReport(QVBoxLayout* column, const DiagnosisReport& report);
  bool recording() const;
  void setBusy(bool busy);

  TrafficRecordingPreference& preference_;
  TrafficSourcePagePorts ports_;
  DiagnosisWords words_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  DiagnosisRange range_ = DiagnosisRange::month;
  std::optional<QString> selectedDay_;
  bool switchOn_ = true;
  bool busy_ = false;
  std::optional<QString> message_;
  std::optional<DiagnosisReport> report_;
  quint64 generation_ = 0;
  quint64 shownGeneration_ = 0;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace quorvex
