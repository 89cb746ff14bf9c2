#pragma once
// The LAN sharing quota as the user sees it: the LAN devices page (the
// plan's quota and one row per client, where clients are pinned), the
// dashboard's quota banner while anyone is blocked, and its chip while any
// client or block exists. All follow the quota enforcer's state; the page
// also the client list and the pinned set.
//
//   auto* chip = new LanStatusChip(sources);   // taps open the page
#include <QDateTime>
#include <QSet>
#include <QWidget>
#include <functional>

#include "ui_common/page/page_scaffold.h"
#include "foundation/port_audit.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

class Clock;
class LanClientTracker;
class LanPinnedIpStore;
class LanQuotaEnforcer;
class Timer;

// "刚刚", "N 分钟前", "N 小时前", else "M-D HH:MM" in local time.
QString formatRelativeTime(const QDateTime& time, const QDateTime& now);
// "1023B", "1.5KB", "1.0MB", "2.3GB".
QString formatByteCount(qint64 bytes);

// What the three views read and do; the services outlive every view.
struct LanViewSources {
  LanClientTracker* tracker = nullptr;
  LanQuotaEnforcer* enforcer = nullptr;
  LanPinnedIpStore* pins = nullptr;
  Clock* clock = nullptr;
  // Pushes the LAN devices page.
  std::function<void()> openDevicesPage;
  // The plan purchase by its source name; empty while no upgrade is on offer.
  std::function<void(QString source)> purchase;
  QV_PORTS(openDevicesPage, purchase)
};

class LanDevicesPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit LanDevicesPage(LanViewSources sources, QWidget* parent = nullptr);
  ~LanDevicesPage() override;
  QString summaryText() const;
  // The rows' subtitles and pin toggles, in list order.
  QStringList rowTexts() const;
  QList<QAbstractButton*> pinToggles() const;

 private:
  void rebuild();
  LanViewSources sources_;
  QWidget* summary_ = nullptr;
  QLabel* summaryLines_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QList<QLabel*> rowTexts_;
  QList<QAbstractButton*> toggles_;
  int quotaWatch_ = 0, clientsWatch_ = 0, pinsWatch_ = 0;
  std::unique_ptr<Timer> minute_;
};

class LanQuotaBanner : public QWidget {
  Q_OBJECT
 public:
  explicit LanQuotaBanner(LanViewSources sources, QWidget* parent = nullptr);
  ~LanQuotaBanner() override;
  bool collapsed() const { return collapsed_; }
  QString headline() const;
  QString detail() const;
  QPushButton* acknowledgeButton() const { return acknowledge_; }
  QPushButton* manageButton() const { return manage_; }
  QPushButton* shortManageButton() const { return shortManage_; }
  QSize sizeHint() const override;

 protected:
  // The one line is cut to the room it has.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  LanViewSources sources_;
  bool collapsed_ = false;
  QLabel* icon_;
  QLabel* headline_;
  QLabel* detail_;
  QWidget* buttons_;
  QPushButton* manage_;
  QPushButton* upgrade_;
  QPushButton* acknowledge_;
  QPushButton* shortManage_;
  int watch_ = 0;
};

class LanStatusChip : public QWidget {
  Q_OBJECT
 public:
  explicit LanStatusChip(LanViewSources sources, QWidget* parent = nullptr);
  ~LanStatusChip() override;
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuild();
  LanViewSources sources_;
  QLabel* icon_;
  QLabel* text_;
  QLabel* chevron_;
  int watch_ = 0;
};

}  // namespace quorvex
