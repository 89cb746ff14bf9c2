#pragma once
// The proxy screens' side of the lines' delay tests: a press starts a
// group's test or one node's probe through the ports, and the running
// tests' keys (group "|" test address) come back to show the buttons busy.
// The tests themselves, their waves and their results are the lines'.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "screens/proxies/proxies_ports.h"

namespace quorvex {

class DelayAutoManager;

// The pages' delay ports bound to the lines' manager: a press is a manual
// batch or one line's test, a shown group an automatic batch.
void joinDelayTests(DelayAutoManager& manager, ProxiesPorts& ports);

// The group name, "|" and the test address (empty when none).
QString groupDelayTestKey(const QString& group, const std::optional<QString>& testUrl);

class DelayTestLink : public QObject {
  Q_OBJECT
 public:
  explicit DelayTestLink(const ProxiesPorts& ports, QObject* parent = nullptr);

  // A manual test of the group's nodes; one already running for the group
  // and address is left alone.
  void testGroup(const QString& group, const QStringList& nodes, const QString& url);
  void probe(const QString& node, const QString& url);
  bool isRunning(const QString& group, const std::optional<QString>& testUrl) const {
    return running_.contains(groupDelayTestKey(group, testUrl));
  }

 signals:
  void runningChanged();

 private:
  ProxiesPorts ports_;
  std::shared_ptr<void> watch_;
  QSet<QString> running_;
};

}  // namespace quorvex
