/*
 * Holds the help questions and builds the page that shows them. The constructor reads the list
 * once, drops what faqListedOn() does not list for Linux, and turns each remaining entry into a
 * collapsible card, in list order. Below the cards come two buttons that hand over to the ports
 * for the diagnosis and the support chat. The order matters beyond looks, because some answers
 * send the reader to the diagnosis button further down the page.
 */
#include "screens/support/help_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "quorvex/build_secrets.h"
#include "screens/support/help_entry_card.h"
#include "screens/support/help_faq.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

// Decides by audience first and compares the platform only where it matters. A desktop entry on
// macOS gives true and on Android false; a Windows entry on Linux gives false, although Linux is a
// desktop too. The function keeps no state, so it can be asked about any platform, not just the
// one the page uses.
bool faqListedOn(FaqAudience audience, HelpPlatform platform) {
  switch (audience) {
    case FaqAudience::all: return true;
    // Desktop is defined as everything but Android, so a platform added to HelpPlatform counts as
    // desktop until this line says otherwise.
    case FaqAudience::desktop: return platform != HelpPlatform::android;
    case FaqAudience::windows: return platform == HelpPlatform::windows;
    case FaqAudience::android: return platform == HelpPlatform::android;
  }
  // Reached only by a value that no case names, such as an audience added to the enum without a
  // case here; such an entry is listed nowhere.
  return false;
}

// Builds the list anew on each call and looks the texts up at that moment, so a caller that keeps
// the result keeps the wording of that moment. The page shows the entries in this order. Eleven of
// them are for everyone and two for the desktop, so Linux shows all thirteen.
QList<HelpFaqEntry> helpFaqEntries() {
  // The length is passed along with the pointer, so the conversion does not depend on a
  // terminating zero. The name goes into the devices answer at the end of the list, which has the
  // {x} placeholder twice for one argument.
  const QString iosClient = QString::fromUtf8(BuildSettings::iosClientName.data(),
                                              qsizetype(BuildSettings::iosClientName.size()));
  // An entry is a question, an answer and an audience; both texts give the English wording first
  // and the key second. HelpEntryCard escapes the answer and turns newlines into line breaks: one
  // newline starts a new line, two leave an empty line between paragraphs, and markup would be
  // shown as typed. Several answers quote labels, such as "Network diagnosis", "Proxies" or "Auto
  // run", and must change along with them. The port 7890 in the proxy answer is fixed text as
  // well, not read from the configuration.
  return {
      {localizedMessage("How do I connect?", "helpFaqConnectQuestion"),
       localizedMessage("Click the round button on the home page to connect. The first time, you may need to allow "
                        "the VPN permission (Android) or give administrator rights (Windows/macOS).",
                        "helpFaqConnectAnswer"),
       FaqAudience::all},
      {localizedMessage("How do I connect automatically when the computer starts?", "helpFaqAutoConnectQuestion"),
       localizedMessage("In \"Tools\", turn on both \"Auto launch\" and \"Auto run\".\n"
                        "• \"Auto launch\" opens the app after you log in to the computer;\n"
                        "• \"Auto run\" connects once the app is open.\n"
                        "While your account and lines are available, with both on the app connects after you log in. "
                        "With only \"Auto run\" on, you still have to open the app yourself. The switches take effect "
                        "from the next time the app opens.",
                        "helpFaqAutoConnectAnswer"),
       FaqAudience::desktop},
      {localizedMessage("What is the difference between rule mode and global mode?", "helpFaqModesQuestion"),
       localizedMessage("Rule mode (recommended): traffic is split smartly; sites in mainland China connect directly, "
                        "sites abroad go through the proxy. Recommended for everyday use.\n\n"
                        "Global mode: all traffic goes through the proxy. Before you use it, make sure no software "
                        "that may leak information (WeChat, Douyin, Xunlei, cloud drives, Chinese antivirus and the "
                        "like) is running on the device. Unless you know the risk, this mode is not recommended.",
                        "helpFaqModesAnswer"),
       FaqAudience::all},
      {localizedMessage("What is the virtual network adapter (TUN)?", "helpFaqTunQuestion"),
       localizedMessage("The virtual network adapter (TUN) is an advanced feature of the desktop apps (Windows / "
                        "macOS / Linux). When it is on, the system creates a virtual adapter that takes over all "
                        "network traffic, so no app bypasses the proxy. Turning it on is recommended to prevent "
                        "traffic leaks.\n\n"
                        "On phones there is nothing to turn on: the system takes over the traffic through its VPN "
                        "service.",
                        "helpFaqTunAnswer"),
       FaqAudience::all},
      {localizedMessage("How do I switch lines?", "helpFaqSwitchLineQuestion"),
       localizedMessage("Click \"Proxies\" in the navigation bar to see every available line, and click a line's name "
                        "to switch to it.\n\n"
                        "A smaller delay usually means a quicker response, but not necessarily a faster download: "
                        "the delay measures how quickly a line answers, not its bandwidth.",
                        "helpFaqSwitchLineAnswer"),
       FaqAudience::all},
      {localizedMessage("What if I run out of data?", "helpFaqOutOfDataQuestion"),
       localizedMessage("On the home page, click the plan card or the \"Buy a plan\" button to open the shop and "
                        "upgrade to a plan with more data, or wait for the monthly reset.",
                        "helpFaqOutOfDataAnswer"),
       FaqAudience::all},
      {localizedMessage("Can I still use the service after my plan expires?", "helpFaqExpiredQuestion"),
       localizedMessage("Once the plan expires you can no longer connect. Renew or buy a new plan before it expires "
                        "to keep the service running.",
                        "helpFaqExpiredAnswer"),
       FaqAudience::all},
      {localizedMessage("Sites don't open after connecting?", "helpFaqNoSitesQuestion"),
       localizedMessage("First check whether no site opens at all, or only one site: the two are handled "
                        "differently.\n\n"
                        "No site opens: try another line; if that does not help, click \"Network diagnosis\" below.\n\n"
                        "Only one site does not open: note its full address, roughly when it started and whether "
                        "other sites work, then upload a log in \"Tools → Upload diagnostic log\" and contact online "
                        "support.",
                        "helpFaqNoSitesAnswer"),
       FaqAudience::all},
      {localizedMessage("After connecting, the website or online support does not open?",
                        "helpFaqSiteUnreachableQuestion"),
       localizedMessage("Once connected, the website and online support usually go through the current line too. "
                        "When that line has trouble, they may not open either.\n\n"
                        "1. Switch to another line on the \"Proxies\" page, then open the website or online support "
                        "again; if the support window on the computer still does not open, click \"Contact support "
                        "in the browser\".\n"
                        "2. When no line works for now, click the round button on the home page (dashboard) to "
                        "disconnect, then try to open the website or upload a diagnostic log.",
                        "helpFaqSiteUnreachableAnswer"),
       FaqAudience::all},
      {localizedMessage("Nothing opens on a company or school network, but mobile data works?",
                        "helpFaqWorkNetworkQuestion"),
       localizedMessage("First restart the app once; if that does not help, compare: connect once through a phone "
                        "hotspot or your home network.\n\n"
                        "If it works on the other network, the problem most likely lies with the network you are "
                        "on; try another line.\n\n"
                        "If it still fails on the other network, upload a log in \"Tools → Upload diagnostic log\", "
                        "contact online support and tell us which networks you tried and what happened.",
                        "helpFaqWorkNetworkAnswer"),
       FaqAudience::all},
      {localizedMessage("Sites stopped opening after I changed custom rules?", "helpFaqCustomRulesQuestion"),
       localizedMessage("Go to \"Tools → Custom rules\", turn off the \"Use custom rules\" switch at the top, wait 5 "
                        "seconds and try again.\n\n"
                        "Your rules are not deleted: the switch only pauses them.\n\n"
                        "If that helps, one of the rules is the cause: turn the switch back on (otherwise none of "
                        "your rules take effect), then, starting from the most recently added one, pause the rules "
                        "one by one and test again to find the one that is too broad (often a keyword so short that "
                        "it catches other sites too).\n\n"
                        "If it still fails with the switch off, the rules are probably not the cause: turn the "
                        "switch back on, upload a log in \"Tools → Upload diagnostic log\" and contact online "
                        "support.",
                        "helpFaqCustomRulesAnswer"),
       FaqAudience::all},
      {localizedMessage("What is the app's proxy address and port?", "helpFaqProxyPortQuestion"),
       localizedMessage("While the app is connected, other programs on this computer that should use the proxy take:\n"
                        "Address 127.0.0.1\n"
                        "Port 7890 (default)\n\n"
                        "This port serves both HTTP and SOCKS5, so it fits whichever the other program asks for.\n\n"
                        "The port can be changed; the configured value is shown in \"Tools → Advanced settings → "
                        "Basic configuration → Port\".\n\n"
                        "If it does not connect with these values, another program on this computer probably holds "
                        "the port; click \"Network diagnosis\" at the bottom of this page to check.\n\n"
                        "For another device on the same local network, the address is not 127.0.0.1: first turn on "
                        "\"Allow LAN\" in \"Tools → Advanced settings → Basic configuration\"; below the switch you see "
                        "the address to give the other device, and a click copies it.",
                        "helpFaqProxyPortAnswer"),
       FaqAudience::desktop},
      {localizedMessage("Which devices are supported? How do I use it on an iPhone?", "helpFaqDevicesQuestion"),
       localizedMessage("On computers and Android phones, use this client: it runs on Windows, macOS, Linux and "
                        "Android.\n\n"
                        "On iPhone and iPad, use the separate iOS client \"{x}\":\n"
                        "1. Sign in to the App Store with an Apple ID from outside mainland China and download "
                        "\"{x}\" for free;\n"
                        "2. Open it and enter the identification code \"quorvex\";\n"
                        "3. Sign in with your account of this service (e-mail and password, not the Apple ID); the "
                        "lines then sync by themselves.\n\n"
                        "No Apple ID from abroad? Sign in to the user centre on the website, click iPhone / iPad in "
                        "the \"Get started\" area of its home page and follow the page; or contact online support.\n\n"
                        "Every plan has a limit on the number of devices; see the plan's details.",
                        "helpFaqDevicesAnswer", {iosClient}),
       FaqAudience::all},
  };
}

// Everything is built here once: the texts, icons and icon colours are those current at
// construction. Both ports may be left unset, since the buttons test them when clicked and not
// now. The page needs no clean-up of its own, because the widgets become its children through the
// layouts they are added to.
HelpPage::HelpPage(HelpPagePorts ports, QWidget* parent)
    : PageScaffold(localizedMessage("Help", "homeHelp"), new QWidget, parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("helpPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* frame = new QVBoxLayout(body());
  // No margins here, so that the scroll bar can reach the page's edge; the space around the
  // content is given to the scrolling column instead.
  frame->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea;
  area->setObjectName(QStringLiteral("helpList"));
  frame->addWidget(area);
  QVBoxLayout* column = scrollingColumn(area, QMargins(space::lg, space::md, space::lg, space::xxl), space::sm);

  const ColorScheme& scheme = Theme::current().scheme();
  auto* intro = new QWidget;
  auto* introRow = new QHBoxLayout(intro);
  introRow->setContentsMargins(space::lg, space::md, space::lg, space::md);
  introRow->setSpacing(space::md);
  auto* mark = plainLabel();
  // The pixmap is made for this screen's pixel ratio: at a ratio of 2, a mark 24 units wide covers
  // 48 device pixels and would look blurred if drawn from only 24.
  mark->setPixmap(iconPixmap(IconName::help, scheme.primary, 24, devicePixelRatioF()));
  introRow->addWidget(mark, 0, Qt::AlignTop);
  auto* introText = roleLabel(localizedMessage("Here are answers to common questions. If you don't find what you need, "
                                               "please contact online support.",
                                               "helpIntro"),
                              TextRole::bodyMedium, QStringLiteral("helpIntro"));
  introText->setWordWrap(true);
  introRow->addWidget(introText, 1);
  column->addWidget(new SharedCard(intro));

  for (const HelpFaqEntry& entry : helpFaqEntries()) {
    // With the present list nothing is skipped here, as Linux lists both audiences in use. The
    // check takes effect once an entry for Windows or Android alone is added.
    if (!faqListedOn(entry.audience, HelpPlatform::linux)) continue;
    // No label and no action, so the card creates no button and its press() returns at once. The
    // last argument makes it collapsible, and such a card starts closed: the page opens as a list
    // of bare questions.
    auto* card = new HelpEntryCard({entry.question, entry.answer, std::nullopt, {}}, nullptr, true);
    // Kept in page order for cards(); the list does not own them, the widget tree does.
    cards_ << card;
    column->addWidget(card);
  }

  column->addSpacing(space::sm);
  // Stays below the cards: the answer about sites that do not open says "below", and the proxy
  // answer says "at the bottom of this page". The label is the name those answers quote.
  auto* diagnosis = tonalButton(localizedMessage("Network diagnosis", "toolsDiagnosis"), QStringLiteral("helpDiagnosis"),
                                [this] {
                                  // Calling an empty std::function throws std::bad_function_call,
                                  // so the test makes a click with an unset port do nothing
                                  // instead.
                                  if (ports_.openDiagnosis) ports_.openDiagnosis();
                                });
  diagnosis->setIcon(icon(IconName::networkCheck, scheme.onSecondaryContainer, 20));
  column->addWidget(diagnosis);
  auto* chat = outlinedButton(localizedMessage("Contact online support", "helpContactSupport"),
                              QStringLiteral("helpContactSupport"), [this] {
                                if (ports_.openChat) ports_.openChat();
                              });
  chat->setIcon(icon(IconName::globe, scheme.primary, 20));
  column->addWidget(chat);
  // Takes up the spare height. Without it, a window taller than the closed cards could spread them
  // apart instead of keeping them together at the top.
  column->addStretch(1);
}

}  // namespace quorvex
