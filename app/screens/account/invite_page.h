#pragma once
// "邀请返利": the invite code, the registration links that carry it and the
// rebate rate, with copy buttons. Everything comes from the signed-in user
// and the stored register links as they are when the page is built.
//
//   shell.pushSubPage(new InvitePage(accountScreenPorts()));
#include <QList>
#include <QPair>
#include <QString>

#include "screens/account/account_ports.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

using RegisterLink = QPair<QString, QString>;  // label, url

struct InviteLink {
  QString label;
  QString url;
  bool operator==(const InviteLink&) const = default;
};

// The first and the last stored link (or the web address's register page),
// each with "?code=" and the code as stored.
QList<InviteLink> inviteLinks(const QString& code, const QList<RegisterLink>& links, const QString& webHost);
// What the copy button puts on the clipboard.
QString buildInviteText(const QString& code, const QList<RegisterLink>& links, const QString& webHost);
// "10%", "12.5%", or "—" for a rate of 0 or below.
QString formatRebateRate(double rate);

class InvitePage : public PageScaffold {
  Q_OBJECT
 public:
  explicit InvitePage(AccountScreenPorts ports, QWidget* parent = nullptr);

 private:
  AccountScreenPorts ports_;
};

}  // namespace quorvex
