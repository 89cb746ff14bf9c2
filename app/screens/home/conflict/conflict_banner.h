#pragma once
// The warning card on the dashboard for another program in the way of the
// client's system proxy, and the guide page it opens. Both follow the
// conflict scan and the ownership notice; every action fails open to a
// short notice.
//
//   ConflictSources sources;                 // fed by the proxy conflict scan
//   auto* banner = new ProxyConflictBanner(sources, systemProxy, ports);
//   openConflictGuide(sources, systemProxy, ports, {"Clash Verge"});
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/enums/tun_proxy_enums.h"
#include "foundation/port_audit.h"
#include "tun_proxy/conflict_resolve.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

struct OwnershipNotice {
  QString title;
  QString text;
  bool offersDiagnostics = false;
  bool operator==(const OwnershipNotice&) const = default;
};

class ConflictSources : public QObject {
  Q_OBJECT
 public:
  ConflictState state() const { return state_; }
  void setState(ConflictState state);
  const std::optional<OwnershipNotice>& notice() const { return notice_; }
  void setNotice(std::optional<OwnershipNotice> notice);
  bool tunOn() const { return tunOn_; }
  void setTunOn(bool on);

 signals:
  void changed();

 private:
  ConflictState state_ = ConflictState::unknown;
  std::optional<OwnershipNotice> notice_;
  bool tunOn_ = false;
};

// What the banner and the page reach outside the system proxy: the
// network environment's clean, the running-program scan, the diagnostics
// page and the navigator.
struct ConflictPorts {
  std::function<QCoro::Task<ResidualCleanOutcome>()> cleanResidual;
  std::function<QCoro::Task<QStringList>()> detectRunningConflicts;
  std::function<void()> openDiagnostics;
  // Pushes a page onto the root navigator.
  std::function<void(QWidget*)> pushPage;
  // Closes a pushed page.
  std::function<void(QWidget*)> popPage;
  QV_PORTS(cleanResidual, detectRunningConflicts, openDiagnostics, pushPage, popPage)
};

bool conflictBannerVisible(ConflictState state);
// The notice text of a resolve outcome on the banner, and its duration.
std::pair<QString, std::chrono::milliseconds> bannerResolveNotice(ResolveOutcome outcome);
std::pair<QString, std::chrono::milliseconds> guideResolveNotice(ResolveOutcome outcome);

class ProxyConflictBanner : public QWidget {
  Q_OBJECT
 public:
  ProxyConflictBanner(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports,
                      QWidget* parent = nullptr);
  QString titleText() const;
  QString bodyText() const;
  QStringList buttonLabels() const;
  bool busy() const { return busy_; }
  void press(const QString& label);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  static QCoro::Task<> runResolve(QPointer<ProxyConflictBanner> self, ConflictResolution* resolution);
  static QCoro::Task<> runClean(QPointer<ProxyConflictBanner> self, ConflictPorts ports);
  ConflictSources& sources_;
  ConflictResolution& resolution_;
  ConflictPorts ports_;
  bool busy_ = false;
  QLabel* title_;
  QLabel* body_;
  QWidget* buttons_;
};

// Pushes the guide page with the detected applications (may be empty).
void openConflictGuide(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports, QStringList apps);

class ConflictGuidePage : public QWidget {
  Q_OBJECT
 public:
  ConflictGuidePage(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports, QStringList apps,
                    QWidget* parent = nullptr);
  QString pageTitle() const { return title_; }
  // The page's texts in order, for reading back.
  QStringList texts() const;
  QStringList shownApps() const;
  QString actionLabel() const;
  bool busy() const { return busy_; }
  void pressAction();

 private:
  void rebuild();
  static QCoro::Task<> runResolve(QPointer<ConflictGuidePage> self, ConflictResolution* resolution,
                                  ConflictPorts ports);
  static QCoro::Task<> rescan(QPointer<ConflictGuidePage> self, ConflictPorts ports);
  ConflictSources& sources_;
  ConflictResolution& resolution_;
  ConflictPorts ports_;
  QStringList apps_;
  QStringList rescanned_;
  bool busy_ = false;
  bool resolveButton_ = false;
  QString title_;
  QWidget* content_ = nullptr;
  QPushButton* action_ = nullptr;
};

}  // namespace quorvex
