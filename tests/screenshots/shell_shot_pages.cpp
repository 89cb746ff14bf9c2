/*
 * Builds the two pages that fill the shell's frame: a titled page with an empty-state body, and a
 * settings-like sub-page with four switch rows and a back arrow. Both wrap their body through
 * titledSubPage and return a raw pointer for the caller to place. Texts are looked up while the
 * widgets are built, so the language has to be loaded before either function is called.
 */
#include "shell_shot_pages.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "gallery_pages.h"
#include "l10n/localized_message.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/illustration.h"

namespace quorvex::shots {

// The shell's pictures show its frame and navigation; a tab's real page is
// photographed by its own program, so the tab here holds only its name.
QWidget* shellPage(const QString& label, QSize) {
  // The caller has one name and no separate wording, so it serves as both the English text and the
  // message key.
  return titledSubPage(localizedMessage(label, label), {},
                       new EmptyStatePlaceholder(localizedMessage(label, label), EmptyIllustration::data));
}

QWidget* shellSubPage() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 8, 0, 8);
  const auto row = [](const char* english, const char* key, const char* subEnglish, const char* subKey, bool on) {
    // The switch gets an empty callback: it shows the position given in on, and a change has
    // nowhere to go.
    return new ListItem({.title = localizedMessage(QString::fromUtf8(english), QString::fromLatin1(key)),
                         .subtitle = localizedMessage(QString::fromUtf8(subEnglish), QString::fromLatin1(subKey))},
                        SwitchToggle{on, [](bool) {}});
  };
  column->addWidget(row("Auto launch", "autoLaunch", "Auto launch", "autoLaunchDesc", true));
  column->addWidget(row("Silent launch", "silentLaunch", "Start in the background", "silentLaunchDesc", false));
  column->addWidget(row("Minimize on exit", "minimizeOnExit", "Modify the default system exit event",
                        "minimizeOnExitDesc", true));
  column->addWidget(row("Auto close connections", "autoCloseConnections", "Auto close connections after change node",
                        "autoCloseConnectionsDesc", false));
  // Takes up the spare height, so the rows keep their own height at the top in both window sizes.
  column->addStretch(1);
  auto* page = titledSubPage(localizedMessage(QStringLiteral("Application"), QStringLiteral("application")), {}, body);
  page->setShowBack(true);
  return page;
}

}  // namespace quorvex::shots
