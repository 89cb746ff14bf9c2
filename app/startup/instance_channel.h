#pragma once
// How a second start reaches the running one: the running instance listens
// on "Quorvex.show" in the support folder; a second start connects, hands
// over the links it was started with, asks it to show its window, and
// leaves. Only the lock holder listens, so it may remove a socket file that
// a crashed instance left. The socket is the user's own (0700 folder, user
// access only).
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QLocalServer;

namespace quorvex {

inline const QString kInstanceChannelName = QStringLiteral("Quorvex.show");

class InstanceChannel {
 public:
  InstanceChannel();
  ~InstanceChannel();

  // Listens in `folder`; each "show" request calls `onShow`, each link a
  // second start forwards calls `onLink`. False when it cannot listen
  // (logged; the client runs without it).
  bool listen(const QString& folder, std::function<void()> onShow,
              std::function<void(QUrl)> onLink = {});
  void close();

  // The second start's side: hands over `links`, then asks the running
  // instance to show its window. It tries for 1 s to reach it (a running
  // instance listens once its first window is up), then waits at most 1 s
  // for the request to be written. True when the request was delivered.
  static QCoro::Task<bool> requestShow(QString folder, QList<QUrl> links = {});

 private:
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onShow_;
  std::function<void(QUrl)> onLink_;
};

}  // namespace quorvex
