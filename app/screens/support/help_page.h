#pragma once
// "使用帮助": the common questions of this platform's users, each a card
// that opens to its answer, then the ways on: the network diagnosis and the
// customer-service chat.
//
//   ports.pushPage(new HelpPage(helpPorts));
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "ui_common/page/page_scaffold.h"
#include "foundation/port_audit.h"

namespace quorvex {

class HelpEntryCard;

struct HelpPagePorts {
  std::function<void()> openDiagnosis;
  std::function<void()> openChat;
  QV_PORTS(openDiagnosis, openChat)
};

class HelpPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit HelpPage(HelpPagePorts ports, QWidget* parent = nullptr);
  const QList<HelpEntryCard*>& cards() const { return cards_; }

 private:
  HelpPagePorts ports_;
  QList<HelpEntryCard*> cards_;
};

}  // namespace quorvex
