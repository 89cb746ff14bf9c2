/*
 * Makes the rows of the tools page and connects their taps. entryTexts holds the title, subtitle,
 * icon and object name for each place, and the row builders read from it. A row does not know its
 * page when it is made; on a tap, toolsPageOf walks up the parents to find it. The message
 * centre's row is a holder that swaps in a new inner row whenever the unread count changes. The
 * upload row starts the page's upload coroutine and does not wait for it.
 */
#include "screens/settings/tools_rows.h"

#include <QPointer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/settings/settings_list.h"
#include "screens/settings/tools_page.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

namespace {

// name becomes the row's object name. It is a bare pointer, so it has to refer to a string literal
// or something that lives as long.
struct EntryTexts {
  QString title;
  std::optional<QString> subtitle;
  IconName icon;
  const char* name;
};

// Nothing is cached: the texts go through localizedMessage on each call. A new place needs a case
// here, or its row comes out without a title or a name.
EntryTexts entryTexts(ToolsRowPlace place) {
  switch (place) {
    case ToolsRowPlace::account:
      return {localizedMessage("Account", "toolsAccount"), localizedMessage("Plan, traffic, devices", "toolsAccountDesc"),
              IconName::shield, "tools-account"};
    case ToolsRowPlace::userCentre:
      return {localizedMessage("Open website", "toolsUserCentre"),
              localizedMessage("Open the user centre in the browser (renewals, orders, devices)", "toolsUserCentreDesc"),
              IconName::globe, "tools-user-centre"};
    case ToolsRowPlace::customRules:
      return {localizedMessage("Custom rules", "toolsCustomRules"),
              localizedMessage("Send chosen sites direct or through the proxy", "toolsCustomRulesDesc"), IconName::rule,
              "tools-custom-rules"};
    case ToolsRowPlace::chat:
      return {localizedMessage("Online support", "toolsChat"), localizedMessage("A problem? Contact us", "toolsChatDesc"),
              IconName::help, "tools-chat"};
    case ToolsRowPlace::messages:
      return {localizedMessage("Message centre", "toolsMessages"),
              localizedMessage("System notices and announcements", "toolsMessagesDesc"), IconName::info,
              "tools-messages"};
    case ToolsRowPlace::diagnosis:
      return {localizedMessage("Network diagnosis", "toolsDiagnosis"),
              localizedMessage("Line check-up and connection troubleshooting", "toolsDiagnosisDesc"),
              IconName::networkCheck, "tools-diagnosis"};
    case ToolsRowPlace::uploadLog:
      return {localizedMessage("Upload diagnostic log", "toolsUploadLog"),
              localizedMessage("Includes diagnosis results and faults, so support can look into problems",
                               "toolsUploadLogDesc"),
              IconName::bolt, "tools-upload-log"};
    case ToolsRowPlace::update:
      return {localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("checkUpdate")), std::nullopt,
              IconName::refresh, "tools-update"};
    case ToolsRowPlace::signOut:
      return {localizedMessage("Sign out", "toolsSignOut"),
              localizedMessage("After changing the password or renewing on the web, sign out and in again",
                               "toolsSignOutDesc"),
              IconName::arrowBack, "tools-sign-out"};
    case ToolsRowPlace::quit:
      return {localizedMessage("Quit", "toolsQuit"),
              localizedMessage("Quit the program completely; the current connection ends", "toolsQuitDesc"),
              IconName::close, "tools-quit"};
    case ToolsRowPlace::profiles:
      return {localizedMessage(QStringLiteral("Profiles"), QStringLiteral("profiles")), std::nullopt,
              IconName::settings, "tools-profiles"};
    case ToolsRowPlace::advanced:
      return {localizedMessage("Advanced settings", "advancedSettings"),
              localizedMessage("Chained proxy, network, ports, language, logs and more; rarely needs changing",
                               "advancedSettingsDesc"),
              IconName::settings, "tools-advanced"};
  }
  // Reached only for a value outside the listed places. With no default case above, compilers can
  // warn when an enum member is left out.
  return {};
}

// The icon with the unread count over its top right corner.
QWidget* badgedIcon(IconName icon, std::optional<QString> badge) {
  // As wide as a plain row icon, so the titles stay aligned; the badge
  // overlaps the icon's top right corner.
  auto* box = new QWidget;
  box->setFixedSize(kRowIconWidth, 26);
  auto* glyph = rowIcon(icon);
  glyph->setParent(box);
  // The box has no layout: the icon and the badge are placed by hand so that they can overlap.
  glyph->move(0, 0);
  // Without a badge text the box holds just the icon, at the same fixed size, so the row's title
  // does not shift when a badge comes or goes.
  if (badge) {
    const ColorScheme& s = Theme::current().scheme();
    auto* mark = plainLabel(*badge, box);
    mark->setObjectName(QStringLiteral("unreadBadge"));
    mark->setAlignment(Qt::AlignCenter);
    QFont f = Theme::current().font(TextRole::labelSmall);
    f.setBold(true);
    mark->setFont(f);
    constexpr int kMarkSide = 14;
    // One digit gets at least a 14 px square, which the radius below rounds off; longer text
    // widens the mark.
    mark->setMinimumSize(kMarkSide, kMarkSide);
    mark->setContentsMargins(space::xxs, 0, space::xxs, 0);
    mark->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px;")
                            .arg(s.error.name(), s.onError.name())
                            .arg(radius::pillFor(kMarkSide)));
    // Has to follow the font, margins and style sheet, which all affect the size. The next line
    // needs the final width to align the right edges: a mark 20 px wide starts 6 px further left
    // than one of 14.
    mark->adjustSize();
    mark->move(box->width() - mark->width(), 0);
  }
  return box;
}

// Holds the message centre's row and makes it again when the count changes.
class MessagesRow : public QWidget {
 public:
  MessagesRow(std::function<void()> open, std::function<std::shared_ptr<void>(std::function<void(int)>)> watch,
              QWidget* parent)
      : QWidget(parent), open_(std::move(open)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // Puts a row in place before watching starts. It is there when no watch is given, and a watch
    // that reports at once simply replaces it.
    show(0);
    QPointer<MessagesRow> self(this);
    // The callback holds the row weakly, so a report that arrives after the row is gone is
    // ignored.
    if (watch)
      watch_ = watch([self](int count) {
        // A repeated count builds nothing: 0 as the first report keeps the initial row, and 3
        // followed by 3 keeps the second one.
        if (!self || self->unread_ == count) return;
        self->unread_ = count;
        self->show(count);
      });
  }

 private:
  // Builds a complete new row for the count and puts it in place of the old one. Inside this class
  // the name hides QWidget::show(); code holding a QWidget pointer still calls that one.
  void show(int count) {
    const EntryTexts texts = entryTexts(ToolsRowPlace::messages);
    auto* row = new ListItem({.title = texts.title, .subtitle = texts.subtitle,
                              .leading = badgedIcon(texts.icon, badgeText(count))},
                             OpenPageAction{[open = open_](auto) {
                                              if (open) open();
                                            },
                                            {}});
    row->setObjectName(QString::fromLatin1(texts.name));
    // The old row may be the one whose tap got here: it goes on the next turn.
    if (row_) {
      // Removing the parent also takes the old row out of the layout at once, so the two rows do
      // not stand together while the deletion is pending.
      row_->hide();
      row_->setParent(nullptr);
      row_->deleteLater();
    }
    row_ = row;
    layout()->addWidget(row);
  }

  std::function<void()> open_;
  // Held for its lifetime and not read: the row's share of the watch is released when the row is
  // destroyed.
  std::shared_ptr<void> watch_;
  QPointer<ListItem> row_;
  int unread_ = 0;
};

}  // namespace

// Falls back to the row itself when no ToolsPage is above it, so a row placed on another page
// still hands its handler a usable widget. A null row gives null.
QWidget* toolsPageOf(QWidget* row) {
  for (QWidget* w = row; w; w = w->parentWidget())
    if (auto* page = qobject_cast<ToolsPage*>(w)) return page;
  return row;
}

// The open handler receives the page found at the time of the tap, so the row can be built first
// and placed in a page afterwards.
ListItem* toolsRow(const QString& title, const std::optional<QString>& subtitle, IconName icon, const QString& name,
                   std::function<void(QWidget* page)> open, QWidget* parent) {
  // The tap needs the row it came from: known once the row exists.
  auto self = std::make_shared<QPointer<ListItem>>();
  ListItem* row = entryRow(title, subtitle, icon, [self, open] {
    // The handler shares ownership of the QPointer, not of the row, so the row does not keep
    // itself alive. An empty open makes the tap do nothing.
    if (*self && open) open(toolsPageOf(self->data()));
  });
  *self = row;
  row->setObjectName(name);
  // entryRow is given no parent. When none is passed here either, whoever places the row takes
  // ownership.
  if (parent) row->setParent(parent);
  return row;
}

ListItem* toolsEntryRow(ToolsRowPlace place, std::function<void(QWidget* page)> open, QWidget* parent) {
  const EntryTexts texts = entryTexts(place);
  return toolsRow(texts.title, texts.subtitle, texts.icon, QString::fromLatin1(texts.name), std::move(open), parent);
}

QWidget* toolsMessagesRow(std::function<void()> open,
                          std::function<std::shared_ptr<void>(std::function<void(int)>)> watchUnread,
                          QWidget* parent) {
  return new MessagesRow(std::move(open), std::move(watchUnread), parent);
}

ListItem* toolsUploadLogRow(std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)> upload, QWidget* parent) {
  const EntryTexts texts = entryTexts(ToolsRowPlace::uploadLog);
  auto self = std::make_shared<QPointer<ListItem>>();
  auto* row = new ListItem({.title = texts.title,
                            .subtitle = texts.subtitle,
                            .leading = rowIcon(texts.icon),
                            .onTap =
                                [self, upload] {
                                  if (!*self) return;
                                  // The cast gives null when the row stands outside a ToolsPage.
                                  // The upload flow returns at its first check in that case,
                                  // without asking anything.
                                  auto* page = qobject_cast<ToolsPage*>(toolsPageOf(self->data()));
                                  // The task is not awaited. upload is copied into the coroutine,
                                  // so a running upload does not depend on this row staying alive.
                                  ToolsPage::uploadDiagnosticLog(QPointer<ToolsPage>(page), upload);
                                }},
                           {}, parent);
  *self = row;
  row->setObjectName(QString::fromLatin1(texts.name));
  return row;
}

}  // namespace quorvex
