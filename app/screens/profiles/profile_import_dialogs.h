#pragma once
// The profile imports' own dialogs: the question an install-config link asks
// before anything is downloaded, and the dialog that takes a URL. Both hand
// the address to the imports, which refuse while an account is signed in.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/profile.h"
#include "ui_common/dialogs/input_dialog.h"

namespace quorvex {

class DialogRoute;
class ProfileImports;

// Two words as one title: a blank between them where the language spaces
// its words ("Edit Profile"), none in Chinese and Japanese ("编辑配置").
QString joinedWords(const QString& first, const QString& second);
// "Add" and "Profile" joined, as the install-config question's title.
QString installConfigDialogTitle();
// The question's text: the address emphasised between the two halves,
// escaped, with break points so a long address wraps inside the card.
QString installConfigDialogText(const QString& url);
QWidget* buildInstallConfigDialog(DialogRoute& route, const QString& url);

// Signed in, the link is ignored. Signed out, the question opens (one at a
// time) and a confirmation stores the profile; none when declined, ignored
// or failed (the imports told the user).
QCoro::Task<std::optional<Profile>> handleInstallConfigLink(QString url, ProfileImports* imports,
                                                            bool signedIn, QPointer<QWidget> host);

// The URL field's refusal (localized), or none when the text may be used.
std::optional<QString> importUrlInputError(const QString& text);
InputDialogSpec importUrlDialogSpec();
QCoro::Task<std::optional<Profile>> importProfileFromUrlDialog(ProfileImports* imports,
                                                               QPointer<QWidget> host);

}  // namespace quorvex
