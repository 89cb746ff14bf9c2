#pragma once
// "网络诊断": the idle view, the running view with the runner's progress and
// "停止检测", and the result list (summary, the system-DNS card the root
// hands in, the system-proxy re-apply card, the line health card, the
// problem cards, the passed and skipped folds, "重新检测", the send button
// and "联系在线客服"). A page-local state drives the body; work that ends
// after the page is gone writes nothing.
//
//   auto* page = new NetworkDiagnosisPage(ports);   // the root pushes it
//   page->startDiagnosis();                         // as "开始检测" does
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "models/diagnostic_report.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

enum class LineCheckKind { suggestSwitch, localConflict, networkUnstable, normal, unavailable };

// The outcome of one line health check, as the line card shows it.
struct LineCheckStatus {
  LineCheckKind kind = LineCheckKind::unavailable;
  QString title;
  QString detail;
  std::optional<QString> note;
  std::optional<QString> group;
  std::optional<QString> currentLine;
  std::optional<qint64> currentLineNodeId;
  std::optional<QString> suggestedLine;
  std::optional<qint64> suggestedLineNodeId;
  std::optional<int> currentAverage;
  std::optional<int> suggestedAverage;
};

// What decides whether the re-apply card shows, read when the results are drawn.
struct SystemProxyCardFacts {
  bool started = false;
  bool systemProxyOn = false;
  bool tunReal = false;
  bool coexistenceManaged = false;
  bool mixedPortHeldElsewhere = false;
  bool elevatedChangeUnconfirmed = false;
  bool needsPrivilege = false;
};

enum class ReapplyCardStyle { normal, alert };

// None when the card is hidden; `shadowed` and `proxyProblem` come from the report.
std::optional<ReapplyCardStyle> reapplyCardStyle(const SystemProxyCardFacts& facts, bool proxyProblem, bool shadowed,
                                                 bool reapplyDone);

// "当前线路约 …ms · 建议线路约 …ms", empty without either average.
QString lineDelayText(const LineCheckStatus& status);

struct DiagnosisProgressView {
  int index = 0;
  int total = 0;
  QString title;
};

struct NetworkDiagnosisPorts {
  std::function<QCoro::Task<DiagnosticReport>()> runDiagnosis;
  // "停止检测" of the running view.
  std::function<void()> cancelDiagnosis;
  // Told before each check while the handle lives.
  std::function<std::shared_ptr<void>(std::function<void(DiagnosisProgressView)>)> listenProgress;
  // The line health check over the report's findings; `isStale` turns true
  // once the page no longer wants the answer.
  std::function<QCoro::Task<LineCheckStatus>(QList<DiagnosticFinding> findings, std::function<bool()> isStale)>
      lineCheck;
  // The line switch after the user's consent; true when it took.
  std::function<QCoro::Task<bool>(LineCheckStatus status)> switchLine;
  // The send-to-support flow with its dialogs over `page`; the number on success.
  std::function<QCoro::Task<std::optional<QString>>(DiagnosticReport report, QPointer<QWidget> page)> sendToSupport;
  std::function<void()> openChat;
  // The use-system-DNS card; owned by the page.
  std::function<QWidget*()> systemDnsCard;
  std::function<SystemProxyCardFacts()> systemProxyFacts;
  // The system proxy applied again; false when it went unanswered.
  std::function<QCoro::Task<bool>()> reapplySystemProxy;
  QV_PORTS(runDiagnosis, cancelDiagnosis, listenProgress, lineCheck, switchLine, sendToSupport, openChat,
           systemDnsCard, systemProxyFacts, reapplySystemProxy)
};

// Without Q_OBJECT: moc cannot read the report's enum header.
class NetworkDiagnosisPage : public PageScaffold {
 public:
  explicit NetworkDiagnosisPage(NetworkDiagnosisPorts ports, QWidget* parent = nullptr);
  ~NetworkDiagnosisPage() override;

  void startDiagnosis();
  void startLineCheck();
  void stopLineCheck();
  void switchToSuggestedLine();
  void sendToSupport();
  void reapplySystemProxy();

  // The page's state, for its owner and tests.
  bool running() const { return running_; }
  bool sending() const { return sending_; }
  const std::optional<DiagnosticReport>& report() const { return report_; }
  const std::optional<QString>& sentReportId() const { return sentReportId_; }
  const std::optional<LineCheckStatus>& lineCheckStatus() const { return lineStatus_; }
  bool lineCheckRunning() const { return lineRunning_; }

  // Which body shows: "idle", "running" or "results".
  QString bodyKind() const;

 private:
  void rebuild();
  QWidget* idleView();
  QWidget* runningView();
  QWidget* resultView();
  QWidget* lineCard();
  QWidget* reapplyCard();
  void showProgress(const DiagnosisProgressView& progress);
  static QCoro::Task<> runDiagnosisTask(QPointer<NetworkDiagnosisPage> self);
  static QCoro::Task<> lineCheckTask(QPointer<NetworkDiagnosisPage> self, int generation);
  static QCoro::Task<> switchTask(QPointer<NetworkDiagnosisPage> self, LineCheckStatus status);
  static QCoro::Task<> sendTask(QPointer<NetworkDiagnosisPage> self);
  static QCoro::Task<> reapplyTask(QPointer<NetworkDiagnosisPage> self);

  NetworkDiagnosisPorts ports_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
  bool sending_ = false;
  std::optional<DiagnosticReport> report_;
  std::optional<QString> sentReportId_;
  std::optional<LineCheckStatus> lineStatus_;
  bool lineRunning_ = false;
  int lineGeneration_ = 0;
  bool switching_ = false;
  bool reapplying_ = false;
  bool reapplyUnanswered_ = false;
  bool reapplyDone_ = false;
  bool passedOpen_ = false;
  bool skippedOpen_ = false;
  std::shared_ptr<void> progressHandle_;
  QPointer<QLabel> progressLabel_;
  QPointer<QWidget> content_;
  QVBoxLayout* holder_ = nullptr;
};

// The send confirmation by sign-in state: true on confirm.
QCoro::Task<bool> showSendConfirmDialog(QPointer<QWidget> context, bool signedIn);
// "上传成功" with the log number; "复制编号" hands the number to `copy`.
QCoro::Task<> showLogNumberDialog(QPointer<QWidget> context, QString number, std::function<void(QString)> copy,
                                  std::function<void(QString)> notice, qint64 omittedLogBytes = 0);
// "切换到建议线路？": true on "确认切换".
QCoro::Task<bool> showLineSwitchDialog(QPointer<QWidget> context, QString suggestedLine);

}  // namespace quorvex
