/*
 * Builds the dialogs of the rules page and turns their outcome into typed results. Each dialog
 * function hands a builder to showAppDialogRoute; the builder makes the card, and its buttons
 * close the route with a value that the waiting coroutine then converts. An empty result means
 * that no choice was made, which callers must keep apart from a real answer. The preview and the
 * examples only inform, so their closing value is dropped. Two helpers make transparent scroll
 * areas, one around finished content and one that the caller fills.
 */
#include "screens/rules/rules_dialogs.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// The size is read from the current theme at each call and cut to whole pixels, since setPixelSize
// takes an int: 13.6 becomes 13.
QFont monoFont(TextRole role, bool semiBold = false) {
  QFont mono(QString::fromLatin1(kMonoFontFamily));
  mono.setPixelSize(static_cast<int>(Theme::current().fontPixelSize(role)));
  if (semiBold) mono.setWeight(QFont::DemiBold);
  return mono;
}

// The content must be complete before this call, because its size hint is read here to set the
// minimum height. The scroll area takes ownership of the content.
QScrollArea* scrolling(QWidget* content, int width, int maxHeight) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(content);
  // The card's surface shows through.
  area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  area->viewport()->setAutoFillBackground(false);
  // This has to follow setWidget, which turns the content's background filling on.
  content->setAutoFillBackground(false);
  area->setFixedWidth(width);
  area->setMaximumHeight(maxHeight);
  // Short content gets its full height, long content is capped: with a limit of 360, a hint of 200
  // gives a minimum of 200 plus the small extra, while a hint of 900 gives 360 for both minimum
  // and maximum, and the area scrolls.
  area->setMinimumHeight(std::min(maxHeight, content->sizeHint().height() + space::xs));
  return area;
}

}  // namespace

// Gives the chosen kind of rule, or nothing after Cancel. The choice travels through the route as
// an int inside a QVariant and is cast back at the end, so both casts must keep using the same
// enum.
QCoro::Task<std::optional<RuleWizardChoice>> showRuleWizard(QPointer<QWidget> context) {
  auto shown = showAppDialogRoute(
      [](DialogRoute& route) -> QWidget* {
        auto* body = new QWidget;
        body->setFixedWidth(400);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(space::sm);
        column->addWidget(plainLabel(localizedMessage("What do you want to do?", "rulesWizardQuestion")));
        const ColorScheme& s = Theme::current().scheme();
        struct Choice {
          RuleWizardChoice choice;
          QString title;
          QString subtitle;
          IconName icon;
        };
        // Adding an entry here is enough to get another card; the loop below builds the rows in
        // this order.
        const Choice choices[] = {
            {RuleWizardChoice::blockApp, localizedMessage("Keep an app offline", "rulesWizardApp"),
             localizedMessage("Cut every connection an app makes (background telemetry, automatic updates)", "rulesWizardAppSub"),
             IconName::shield},
            {RuleWizardChoice::blockWebsite, localizedMessage("Block a site / domain", "rulesWizardSite"),
             localizedMessage("For example block ads.example.com; its subdomains are blocked too", "rulesWizardSiteSub"),
             IconName::globe},
            {RuleWizardChoice::bulkBlocklist, localizedMessage("Block ad / tracking domains in bulk", "rulesWizardBulk"),
             localizedMessage("Paste a list of domains, one per line", "rulesWizardBulkSub"), IconName::rule},
        };
        for (const Choice& c : choices) {
          auto* row = new QWidget;
          auto* line = new QHBoxLayout(row);
          line->setContentsMargins(space::md, space::sm, space::md, space::sm);
          auto* glyph = plainLabel();
          // The pixmap is made for the screen's pixel ratio, so it stays sharp on scaled displays.
          glyph->setPixmap(iconPixmap(c.icon, s.primary, 24, body->devicePixelRatioF()));
          line->addWidget(glyph);
          auto* texts = new QVBoxLayout;
          auto* title = plainLabel(c.title);
          QFont bold = title->font();
          bold.setBold(true);
          title->setFont(bold);
          auto* sub = plainLabel(c.subtitle);
          sub->setWordWrap(true);
          sub->setFont(Theme::current().font(TextRole::bodySmall));
          texts->addWidget(title);
          texts->addWidget(sub);
          // The stretch gives the texts all the spare width and so pushes the arrow to the right
          // edge.
          line->addLayout(texts, 1);
          auto* chevron = plainLabel();
          chevron->setPixmap(iconPixmap(IconName::chevronRight, s.onSurfaceVariant, 20, body->devicePixelRatioF()));
          line->addWidget(chevron);
          // Copied out of the loop because the click comes after the builder has returned, when
          // the local array that `c` refers to no longer exists.
          const RuleWizardChoice choice = c.choice;
          // The handler holds the route by reference, so the route must outlive the card. One
          // click closes the dialog at once; there is no separate confirm step.
          column->addWidget(new SelectableCard(row, SelectableCard::Kind::outlined, false, [&route, choice] {
            route.close(QVariant(static_cast<int>(choice)));
          }));
        }
        auto* card = new DialogCard(localizedMessage("Add a blocking rule", "rulesWizardTitle"), body);
        // Closes with no value at all, unlike the cards, which close with a filled QVariant; the
        // check after the wait depends on that difference.
        card->addAction(localizedMessage("Cancel", "cancel"), [&route] { route.close(std::nullopt); });
        return card;
      },
      context);
  const std::optional<QVariant> closed = co_await std::move(shown);
  if (!closed) co_return std::nullopt;
  co_return static_cast<RuleWizardChoice>(closed->toInt());
}

// Has three outcomes: true keeps all the rules, false asks the caller to remove the listed ones,
// and an empty result means that neither button was used. Test for the empty result first: a plain
// truth test on the optional would take "remove" for "keep". Nothing is removed here.
QCoro::Task<std::optional<bool>> showRiskyBatchDialog(QPointer<QWidget> context,
                                                      std::vector<std::pair<ParsedRuleLine, QString>> risky) {
  // Taken as text once, for the label of the remove button; the plural message above the list gets
  // the number itself.
  const QString n = QString::number(risky.size());
  auto shown = showAppDialogRoute(
      [risky, n](DialogRoute& route) -> QWidget* {
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(space::sm);
        auto* intro = plainLabel(pluralMessage(
            double(risky.size()), QStringLiteral("rulesRiskyBatchText"),
            {QStringLiteral("The rule of this batch may make sites unreachable, cut the network or not take effect. "
                            "Remove it, or keep it and handle it yourself."),
             {}, {},
             QStringLiteral("The {x} rules of this batch may make sites unreachable, cut the network or not take "
                            "effect. Remove them, or keep them and handle them yourself.")}));
        intro->setWordWrap(true);
        column->addWidget(intro);
        const ColorScheme& s = Theme::current().scheme();
        // Each rule takes two labels, its pattern and under it the reason for the warning, in the
        // order in which the batch was passed in.
        for (const auto& [line, warning] : risky) {
          auto* value = plainLabel(line.pattern);
          value->setFont(monoFont(TextRole::bodyMedium, true));
          auto* reason = plainLabel(warning);
          reason->setWordWrap(true);
          reason->setFont(Theme::current().font(TextRole::bodySmall));
          reason->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
          column->addWidget(value);
          column->addWidget(reason);
        }
        auto* card = new DialogCard(localizedMessage("These rules may be a problem", "rulesRiskyBatchTitle"),
                                    scrolling(list, 380, 360));
        // The values are easy to swap by mistake: true here is "keep all" and false below is
        // "remove".
        card->addAction(localizedMessage("Keep all", "rulesKeepAll"), [&route] { route.close(QVariant(true)); });
        card->actions()->addWidget(filledButton(localizedMessage("Remove these {x}", "rulesRemoveRisky", {n}),
                                                QStringLiteral("removeRisky"),
                                                [&route] { route.close(QVariant(false)); }));
        return card;
      },
      context);
  // The coroutine pauses here until the route closes; the builder works on its own copies of the
  // list and the count.
  const std::optional<QVariant> closed = co_await std::move(shown);
  if (!closed) co_return std::nullopt;
  co_return closed->toBool();
}

// The lines are taken by value, so they live in the coroutine and do not depend on the caller's
// list. The function finishes when the dialog is closed and returns nothing.
QCoro::Task<> showRulePreviewDialog(QPointer<QWidget> context, QStringList lines) {
  auto shown = showAppDialogRoute(
      [lines](DialogRoute& route) -> QWidget* {
        // The lines are joined into a single label, so a selection can run across several rules.
        // An empty list shows a sentence instead of an empty box.
        auto* text = plainLabel(lines.isEmpty() ? localizedMessage("No rule takes effect now.", "rulesPreviewEmpty")
                                                : lines.join(QLatin1Char('\n')));
        text->setObjectName(QStringLiteral("rulesPreviewText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono(QString::fromLatin1(kMonoFontFamily));
        mono.setPixelSize(static_cast<int>(Theme::current().scaledSize(12)));
        text->setFont(mono);
        // This is the widget inside the card, not the task of the same name outside the builder.
        // It may be replaced below by a box that holds it together with the note.
        QWidget* shown = scrolling(text, 420, 360);
        // The proxy rules name a placeholder the configuration replaces
        // with the profile's own final proxy; say so rather than leave a
        // word the user never chose.
        const bool placeholder = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
          // Only the third comma-separated part counts: "DOMAIN,example.com,MATCH" brings up the
          // note, while "MATCH,DIRECT" has just two parts and "DOMAIN,MATCH,DIRECT" has the word
          // in second place.
          const QStringList parts = line.split(QLatin1Char(','));
          return parts.size() >= 3 && parts.value(2).trimmed() == QLatin1String("MATCH");
        });
        // The note goes under the scroll area, not into it, so it stays in view however long the
        // list of rules is.
        if (placeholder) {
          auto* box = new QWidget;
          auto* column = new QVBoxLayout(box);
          column->setContentsMargins(0, 0, 0, 0);
          column->setSpacing(space::sm);
          column->addWidget(shown);
          auto* note = plainLabel(localizedMessage("\"MATCH\" stands for the proxy of your profile's final rule: the rule takes that proxy when the configuration is built.",
                                                   "rulesPreviewMatchNote"));
          note->setObjectName(QStringLiteral("rulesPreviewMatchNote"));
          note->setWordWrap(true);
          note->setFont(Theme::current().font(TextRole::bodySmall));
          note->setProperty("textRole", QStringLiteral("muted"));
          column->addWidget(note);
          shown = box;
        }
        auto* card = new DialogCard(localizedMessage("Generated rules", "rulesPreviewTitle"), shown);
        card->addAction(localizedMessage("Close", "rulesClose"), [&route] { route.close(QVariant(true)); });
        return card;
      },
      context);
  co_await std::move(shown);
}

// Shows fixed help text that does not depend on the user's rules. The widgets are added to one
// column in the order of the calls below, so moving a call moves its block on the screen.
QCoro::Task<> showRuleExamplesDialog(QPointer<QWidget> context) {
  auto shown = showAppDialogRoute(
      [](DialogRoute& route) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        // Only the right side has a margin, which keeps the text off the edge where the scroll bar
        // appears.
        column->setContentsMargins(0, 0, space::sm, 0);
        column->setSpacing(space::sm);
        const ColorScheme& s = Theme::current().scheme();
        // Adds a caption, a sample and a hint as three labels. The locals are captured by
        // reference, which holds because the helper is called only while the builder runs; do not
        // store it in a click handler.
        auto example = [&](const QString& caption, const QString& sample, const QString& hint) {
          auto* c = plainLabel(caption);
          QFont semi = c->font();
          semi.setWeight(QFont::DemiBold);
          c->setFont(semi);
          auto* v = plainLabel(sample);
          v->setFont(monoFont(TextRole::bodyMedium));
          v->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;padding:%3px;")
                               .arg(s.surfaceContainerHighest.name())
                               .arg(radius::xs)
                               .arg(space::xs));
          // Only the sample can be selected, so that it can be copied into a rule.
          v->setTextInteractionFlags(Qt::TextSelectableByMouse);
          auto* h = plainLabel(hint);
          h->setWordWrap(true);
          h->setFont(Theme::current().font(TextRole::bodySmall));
          h->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
          column->addWidget(c);
          column->addWidget(v);
          column->addWidget(h);
        };
        // Draws a line across and a bold title under it. The examples before the first call
        // therefore stand at the top without a line or a title.
        auto heading = [&](const QString& text) {
          auto* line = new QFrame;
          line->setFrameShape(QFrame::HLine);
          column->addWidget(line);
          auto* h = plainLabel(text);
          QFont bold = h->font();
          bold.setBold(true);
          h->setFont(bold);
          column->addWidget(h);
        };
        example(localizedMessage("Company / school sites go local (direct)", "rulesExCompany"), QStringLiteral("corp.example.com"),
                localizedMessage("Its subdomains (such as mail.corp.example.com) are included automatically", "rulesExCompanyHint"));
        example(localizedMessage("An internal IP range goes local (direct)", "rulesExRange"), QStringLiteral("10.0.0.0/8"),
                localizedMessage("Only traffic within this range goes over the local network", "rulesExRangeHint"));
        example(localizedMessage("Feishu / DingTalk / WeCom and similar apps go direct", "rulesExApps"),
                QStringLiteral("Feishu.exe"),
                localizedMessage("Choose \"By application\". These apps skip the system DNS, so rules by domain do not work; "
                    "by application hits them exactly",
                    "rulesExAppsHint"));
        example(localizedMessage("A site does not open / is slow: force the proxy", "rulesExSlow"),
                QStringLiteral("news.example.org"),
                localizedMessage("\"Include subdomains\" on the main domain is recommended", "rulesExSlowHint"));
        // The sample has a scheme, a port and a path on purpose: it shows input that is more than
        // a bare domain.
        example(localizedMessage("Pasting a web address works too", "rulesExPaste"),
                QStringLiteral("https://www.example.com:8443/path"),
                localizedMessage("It is recognised as its bare domain; no clean-up by hand", "rulesExPasteHint"));
        heading(localizedMessage("Block", "rulesTargetReject"));
        // This sample is a description and not a value to type, so it is translated; literal
        // samples such as domains and process names are the same in every language.
        example(localizedMessage("Keep an app offline", "rulesWizardApp"), localizedMessage("the app's process name", "rulesExProcessSample"),
                localizedMessage("Choose \"By application\". The rule blocks only the one process you enter; complex software may "
                    "have several background components to add separately",
                    "rulesExBlockAppHint"));
        example(localizedMessage("Block a site", "rulesExBlockSite"), QStringLiteral("ads.example.com"),
                localizedMessage("Every subdomain of it is blocked too", "rulesExBlockSiteHint"));
        // The title is the same message that the wizard uses for its bulk choice, so a change of
        // its text or key affects both dialogs.
        example(localizedMessage("Block ad / tracking domains in bulk", "rulesWizardBulk"),
                localizedMessage("Open \"Add in bulk\" from the menu", "rulesExBulkSample"),
                localizedMessage("Start each line with ! to block it; ad domains change too often to add one by one",
                    "rulesExBulkHint"));
        heading(localizedMessage("⚠️ Do not add these", "rulesExAvoid"));
        // The whole list is one message with line breaks inside, so a translation must keep the
        // breaks and bullets itself.
        auto* avoid = plainLabel(
            localizedMessage("• Sites that need the proxy (YouTube / Google / GitHub / Wikipedia and the like) become unreachable "
                "when sent direct\n• Blocking core public services (Google, Apple, Microsoft) breaks system "
                "functions\n• Top-level domains (com / net / cn and so on) match almost every site\n• Keywords that "
                "are too short (fewer than 4 characters) hit far too widely",
                "rulesExAvoidList"));
        avoid->setWordWrap(true);
        column->addWidget(avoid);
        heading(localizedMessage("Other tips:", "rulesExTips"));
        auto* tips = plainLabel(localizedMessage("• Block > direct > proxy: when several rules hit, this order applies\n• If a "
                                    "change does not take effect, close and reopen the app once",
                                    "rulesExTipsList"));
        tips->setWordWrap(true);
        column->addWidget(tips);
        // Wrapped last, once every block is in the column, because the helper measures the content
        // when it is called.
        auto* card = new DialogCard(localizedMessage("How to use", "rulesExamplesTitle"), scrolling(body, 460, 420));
        card->addAction(localizedMessage("Got it", "rulesGotIt"), [&route] { route.close(QVariant(true)); });
        return card;
      },
      context);
  co_await std::move(shown);
}

// The dialog's body scrolls once the window is too low for it.
QScrollArea* ruleDialogScroll(DialogRoute& route) {
  // Returned with an empty content widget: the caller puts its layout on the area's widget().
  // Unlike the helper for finished content, it sets no width and no minimum height, as there is
  // nothing to measure yet.
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(new QWidget);
  // The card's surface shows through.
  area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  area->viewport()->setAutoFillBackground(false);
  area->widget()->setAutoFillBackground(false);
  // Leaves 200 pixels of the window for what surrounds the body, but never limits it to less than
  // 240: a window 700 high gives 500, one 400 high gives 240 instead of 200, and without a window
  // the limit is 560. The height is read once, when the area is made, so a later resize does not
  // change the limit.
  const int room = route.window() ? route.window()->height() - 200 : 560;
  area->setMaximumHeight(std::max(240, room));
  return area;
}

}  // namespace quorvex
