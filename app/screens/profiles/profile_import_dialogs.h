#pragma once
// The profile imports' own dialog: the one that takes a URL and hands it to
// the imports, which refuse while an account is signed in.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/profile.h"
#include "ui_common/dialogs/input_dialog.h"

namespace quorvex {

class ProfileImports;

// Two words as one title: a blank between them where the language spaces
// its words ("Edit Profile"), none in Chinese and Japanese ("编辑配置").
QString joinedWords(const QString& first, const QString& second);
// "Add" and "Profile" joined, as the add-profile sheet's title.
QString addProfileTitle();

// The URL field's refusal (localized), or none when the text may be used.
std::optional<QString> importUrlInputError(const QString& text);
InputDialogSpec importUrlDialogSpec();
QCoro::Task<std::optional<Profile>> importProfileFromUrlDialog(ProfileImports* imports,
                                                               QPointer<QWidget> host);

}  // namespace quorvex
