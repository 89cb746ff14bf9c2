#pragma once
// The rows other subsystems show on the tools page, each at its place: the
// account and service section first, then the section after the start-up
// switches. A subsystem's composition adds its row; the page builds what
// stands at each place. The rows the page has always shown are made here
// by their place, so every subsystem's row looks alike.
//
//   rows.add(ToolsRowPlace::chat, "support.chat", [manager](QWidget* parent) {
//     return toolsEntryRow(ToolsRowPlace::chat, [manager](QWidget*) { openChat(*manager); }, parent);
//   });
//   new ToolsPage(state, ports, rows);
#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>
#include <memory>

#include "foundation/json/enum_desc.h"
#include "foundation/logging/log.h"
#include "ui_common/page/contributions.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"

namespace quorvex {

struct DiagnosticUploadAnswer;

// The order on the page; the places up to `quit` form the first section.
QV_ENUM(ToolsRowPlace, account, userCentre, customRules, chat, messages, diagnosis, uploadLog, update, signOut, quit,
        profiles, advanced);

inline bool inFirstToolsSection(ToolsRowPlace place) { return place <= ToolsRowPlace::quit; }

class ToolsRows : public Contributions<ToolsRowPlace> {
 public:
  using InstalledByComposition = void;
  ToolsRows() : Contributions(QStringLiteral("[tools]")) {}
};

// The page a row stands on (its dialogs' context), else the row itself.
QWidget* toolsPageOf(QWidget* row);

// A row as the page draws them: title, description, icon and the row's
// object name; a tap calls `open` with the page the row stands on. A new
// subsystem's row is made with this.
ListItem* toolsRow(const QString& title, const std::optional<QString>& subtitle, IconName icon, const QString& name,
                   std::function<void(QWidget* page)> open, QWidget* parent = nullptr);
// The row the page has always shown at `place`, with its texts.
ListItem* toolsEntryRow(ToolsRowPlace place, std::function<void(QWidget* page)> open, QWidget* parent = nullptr);

// The message centre's row with the unread count on its icon; `watchUnread`
// calls back with the count on every change until the handle goes.
QWidget* toolsMessagesRow(std::function<void()> open,
                          std::function<std::shared_ptr<void>(std::function<void(int)>)> watchUnread,
                          QWidget* parent = nullptr);

// The diagnostic upload's row: the question, the waiting bar, then the log
// number or the failure, on the page's message bar.
ListItem* toolsUploadLogRow(std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)> upload,
                            QWidget* parent = nullptr);

}  // namespace quorvex
