/*
 * Builds a page that shows the user's invite code and registration links and lets them be copied.
 * The constructor reads the ports once and picks one of three cards: no code, invitations left, or
 * none left; the card about rebates follows in every case. inviteLinks() supplies the links on
 * screen and buildInviteText() the text for the clipboard, and both choose links by the same rule.
 * Nothing is subscribed to, so later account changes do not alter a page that is already built.
 */
#include "screens/account/invite_page.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

namespace {

// The url must not have a query string of its own, since the code is joined on with "?".
QString withCode(const QString& url, const QString& code) { return url + QStringLiteral("?code=") + code; }

// Used when no registration links are known: webHost is a bare host name without scheme or slash,
// as both are added here.
QString fallbackLink(const QString& webHost, const QString& code) {
  return QStringLiteral("https://") + webHost + QStringLiteral("/auth/register?code=") + code;
}

QLabel* text(const QString& value, TextRole role, const QString& name = {}) { return roleLabel(value, role, name); }

QLabel* muted(const QString& value, TextRole role = TextRole::bodyMedium) { return roleLabel(value, role, {}, true); }

// Created without a parent; adding the card to the page's column later gives it one, and with it
// an owner.
SharedCard* card(const QString& name) {
  auto* card = new SharedCard(nullptr);
  card->setObjectName(name);
  card->column()->setContentsMargins(space::xl, space::lg, space::xl, space::lg);
  card->column()->setSpacing(space::sm);
  return card;
}

QVBoxLayout* boxOf(SharedCard* card) { return card->column(); }

void copyText(const QString& value) {
  // The clipboard pointer is tested before use, so without a clipboard the copy is silently
  // skipped.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(value);
}

}  // namespace

// Gives one entry for no link or a single link, and two entries for more. With several links only
// the first and the last are used: of A, B and C, A becomes the main link and C the backup.
QList<InviteLink> inviteLinks(const QString& code, const QList<RegisterLink>& links, const QString& webHost) {
  if (links.isEmpty())
    return {{localizedMessage(QStringLiteral("Registration link"), QStringLiteral("inviteRegisterLink")),
             fallbackLink(webHost, code)}};
  // A single link keeps its own label, as "main" and "backup" mean nothing without a second one.
  if (links.size() == 1) return {{links.first().first, withCode(links.first().second, code)}};
  return {{localizedMessage(QStringLiteral("Main link ({x})"), QStringLiteral("inviteMainLink"), {links.first().first}),
           withCode(links.first().second, code)},
          {localizedMessage(QStringLiteral("Backup link ({x})"), QStringLiteral("inviteBackupLink"), {links.last().first}),
           withCode(links.last().second, code)}};
}

// Joins the lines with newlines; the empty strings become blank lines between the heading, the
// links and the browser hint. The choice of links must stay in step with inviteLinks(), or the
// copied text would differ from the links on the page.
QString buildInviteText(const QString& code, const QList<RegisterLink>& links, const QString& webHost) {
  QStringList lines;
  lines << localizedMessage(QStringLiteral("My invitation sign-up link (copy it into the browser's address bar):"),
                            QStringLiteral("inviteTextHeading"))
        << QString();
  if (links.isEmpty()) {
    lines << fallbackLink(webHost, code);
  } else if (links.size() == 1) {
    lines << withCode(links.first().second, code);
  } else {
    // Here at least two links exist, so first() and last() are different entries and the advice to
    // try the other one makes sense.
    lines << localizedMessage(QStringLiteral("Main link: "), QStringLiteral("inviteTextMain")) +
                 withCode(links.first().second, code)
          << localizedMessage(QStringLiteral("Backup link: "), QStringLiteral("inviteTextBackup")) +
                 withCode(links.last().second, code)
          << QString()
          << localizedMessage(QStringLiteral("If one of the links does not open, try the other."),
                              QStringLiteral("inviteTextTryOther"));
  }
  lines << QString()
        << localizedMessage(QStringLiteral("Copy the link into a phone browser's (Safari / Chrome) address bar to sign "
                                           "up; do not open it directly inside WeChat."),
                            QStringLiteral("inviteTextBrowserHint"));
  // join() puts newlines only between the lines, so the last one is added here to end the text
  // with a line break.
  return lines.join(u'\n') + u'\n';
}

QString formatRebateRate(double rate) {
  // Written as a negated comparison so that NaN gets the dash as well, along with zero and
  // negative rates; rate <= 0 would let NaN through.
  if (!(rate > 0)) return QStringLiteral("—");
  // The tolerance absorbs floating-point noise, so a rate meant as 12 prints as "12%" without a
  // decimal. 12.5 prints as "12.5%", and 12.34 is cut to one decimal as "12.3%".
  const bool whole = std::fabs(rate - std::round(rate)) < 1e-9;
  return QString::number(rate, 'f', whole ? 0 : 1) + u'%';
}

InvitePage::InvitePage(AccountScreenPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Invite & earn"), QStringLiteral("invitePageTitle")),
                   new QScrollArea, parent),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("invitePage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* bar = new PageMessageBar(this);
  // The cast relies on the body being the QScrollArea passed to PageScaffold in the initialiser
  // list; a different body type there would make it invalid.
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(16, 8, 16, 24), 16);

  const std::optional<UserInfo> user = ports_.currentUser();
  // A missing user and a user without a code both end up as an empty string and share the empty
  // card. A non-empty code therefore implies that user holds a value, which the next branch relies
  // on when it reads inviteNum.
  const QString code = user ? user->inviteCode : QString();
  if (code.isEmpty()) {
    SharedCard* empty = card(QStringLiteral("inviteEmptyCard"));
    boxOf(empty)->addWidget(text(localizedMessage(QStringLiteral("No invitation info yet"), QStringLiteral("inviteNoInfo")),
                                 TextRole::titleMedium));
    boxOf(empty)->addWidget(muted(localizedMessage(QStringLiteral("Sign in first to see your invite code"),
                                                   QStringLiteral("inviteSignInFirst"))));
    column->addWidget(empty);
  } else if (user->inviteNum > 0) {
    // Links and host are read once and passed to both the list and the copied invitation, so the
    // two are built from the same data.
    const QList<RegisterLink> links = ports_.registerLinks();
    const QString host = ports_.webHost();

    SharedCard* codeCard = card(QStringLiteral("inviteCodeCard"));
    boxOf(codeCard)->addWidget(muted(localizedMessage(QStringLiteral("Your invite code"), QStringLiteral("inviteYourCode"))));
    auto* codeRow = new QHBoxLayout;
    QLabel* codeText = text(code, TextRole::headlineSmall, QStringLiteral("inviteCode"));
    QFont bold = codeText->font();
    bold.setBold(true);
    codeText->setFont(bold);
    // Lets the code be selected by mouse or keyboard, as another way to copy it besides the
    // button.
    codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* copyCode = new QToolButton;
    copyCode->setObjectName(QStringLiteral("inviteCopyCode"));
    copyCode->setIcon(icon(IconName::copy, Theme::current().scheme().primary, 20));
    copyCode->setCursor(Qt::PointingHandCursor);
    // The message bar is held weakly by both copy buttons: if it is gone, the text is still copied
    // and only the notice is left out.
    QPointer<PageMessageBar> message(bar);
    // The code is captured by value because the local variable is gone by the time of a click.
    connect(copyCode, &QToolButton::clicked, this, [code, message] {
      copyText(code);
      if (message) message->showMessage(localizedMessage(QStringLiteral("Invite code copied"), QStringLiteral("inviteCodeCopied")));
    });
    codeRow->addWidget(codeText, 1);
    codeRow->addWidget(copyCode);
    boxOf(codeCard)->addLayout(codeRow);
    column->addWidget(codeCard);

    SharedCard* linksCard = card(QStringLiteral("inviteLinksCard"));
    boxOf(linksCard)->addWidget(muted(localizedMessage(QStringLiteral("Invitation links"), QStringLiteral("inviteLinks"))));
    for (const InviteLink& link : inviteLinks(code, links, host)) {
      QLabel* caption = text(link.label, TextRole::labelLarge, QStringLiteral("inviteLinkLabel"));
      QLabel* url = text(link.url, TextRole::bodyMedium, QStringLiteral("inviteLinkUrl"));
      // The single links have no copy button of their own, so selecting the text is the way to
      // take just one of them.
      url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      url->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::current().scheme().primary.name()));
      boxOf(linksCard)->addWidget(caption);
      boxOf(linksCard)->addWidget(url);
    }
    column->addWidget(linksCard);

    auto* copyAll = new QPushButton(localizedMessage(QStringLiteral("Copy the invitation"), QStringLiteral("inviteCopyAll")));
    copyAll->setObjectName(QStringLiteral("inviteCopyAll"));
    copyAll->setProperty("kind", QStringLiteral("filled"));
    copyAll->setMinimumHeight(44);
    copyAll->setCursor(Qt::PointingHandCursor);
    // Built now and captured by value, so each click copies the same text, in the language that
    // was current when the page was built.
    const QString invitation = buildInviteText(code, links, host);
    connect(copyAll, &QPushButton::clicked, this, [invitation, message] {
      copyText(invitation);
      if (message)
        message->showMessage(localizedMessage(QStringLiteral("Invitation copied to the clipboard"),
                                              QStringLiteral("inviteCopied")));
    });
    column->addWidget(copyAll);
  } else {
    // Reached when there is a code but inviteNum is zero or negative; neither the code nor the
    // links are shown then.
    SharedCard* none = card(QStringLiteral("inviteNoneLeftCard"));
    QLabel* title = text(localizedMessage(QStringLiteral("No invitations left"), QStringLiteral("inviteNoneLeft")),
                         TextRole::titleMedium);
    title->setAlignment(Qt::AlignCenter);
    QLabel* explain = muted(localizedMessage(QStringLiteral("To keep inviting, ask an administrator to reset your "
                                                            "invitations."),
                                             QStringLiteral("inviteNoneLeftDesc")));
    explain->setAlignment(Qt::AlignCenter);
    boxOf(none)->addWidget(title);
    boxOf(none)->addWidget(explain);
    column->addWidget(none);
  }

  SharedCard* about = card(QStringLiteral("inviteAboutCard"));
  boxOf(about)->addWidget(text(localizedMessage(QStringLiteral("About invitations"), QStringLiteral("inviteAbout")),
                               TextRole::titleMedium));
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(muted(localizedMessage(QStringLiteral("Rebate rate"), QStringLiteral("inviteRebateRate"))), 1);
  // Without a user the rate is 0, which formatRebateRate() shows as a dash.
  rateRow->addWidget(text(formatRebateRate(user ? user->paybackRate : 0), TextRole::titleMedium,
                          QStringLiteral("inviteRate")));
  boxOf(about)->addLayout(rateRow);
  boxOf(about)->addWidget(muted(localizedMessage(QStringLiteral("Thank you for using invite rebates. Recommend us to "
                                                                "your friends: when a friend buys a plan, you get a "
                                                                "rebate to your account, which you can spend on "
                                                                "plans or renewals."),
                                                 QStringLiteral("inviteAboutText"))));
  boxOf(about)->addWidget(muted(localizedMessage(QStringLiteral("If you have promotion channels, contact our online "
                                                                "support about business promotion."),
                                                 QStringLiteral("inviteAboutPromotion"))));
  column->addWidget(about);
  // Takes up the spare height below the last card, so the cards stay at the top with their natural
  // height.
  column->addStretch(1);
}

}  // namespace quorvex
