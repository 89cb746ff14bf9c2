#pragma once
// Links handed to the client from outside: a URL on the command line of this
// start (a desktop entry's "%u"), or one that a later start forwarded over
// the instance channel. Links that arrive before anyone listens are kept and
// handed to the first listener; there is one listener at a time.
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace quorvex {

// The command-line arguments that are links ("scheme://…"); options and
// plain paths are not.
QList<QUrl> appLinksFromArguments(const QStringList& arguments);

class AppLinkSource {
 public:
  using Listener = std::function<void(const QUrl& link)>;

  // Replaces the current listener; links kept so far go to it on the next
  // turn of the event loop. Returns the subscription's number.
  int subscribe(Listener listener);
  // Ends the subscription when it is still the current one.
  void unsubscribe(int subscription);
  void deliver(const QUrl& link);

  int keptCount() const { return static_cast<int>(kept_.size()); }

 private:
  void flushKept();

  struct Current {
    int id;
    Listener listener;
  };
  std::optional<Current> listener_;
  QList<QUrl> kept_;
  int nextId_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
