#pragma once
// The edit sheet of one profile: its name, and for a URL profile its address
// and automatic updates, with the file line that replaces its text. A save
// with a changed address closes the sheet and refreshes the profile 300 ms
// later; a replaced text is checked and stored before the row, and a failed
// store keeps the sheet as it was.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "models/profile.h"
#include "screens/profiles/profiles_page.h"

class QLabel;
class QLineEdit;

namespace quorvex {

class DialogTextField;
class SwitchControl;

class ProfileEditSheet : public QWidget {
  Q_OBJECT
 public:
  ProfileEditSheet(Profile profile, ProfilesPagePorts ports, QWidget* parent = nullptr);

  DialogTextField* nameField() const { return name_; }
  DialogTextField* urlField() const { return url_; }
  DialogTextField* intervalField() const { return interval_; }
  SwitchControl* autoUpdateSwitch() const { return autoUpdate_; }
  QLabel* fileLine() const { return fileLine_; }
  bool hasPendingFile() const { return pendingFile_.has_value(); }

  // The form's Save: refused while signed in; stops at an invalid field.
  // Closes the sheet (closeRequested) unless the text could not be stored.
  QCoro::Task<void> save();
  // Picks a replacement text; it is stored by the next save.
  QCoro::Task<void> upload();
  // Opens the stored text (or the text edited before) in the editor; its
  // result becomes the pending text. A profile without text opens nothing.
  QCoro::Task<void> editFile();
  // Takes the editor's result as the pending text.
  void takeEditedText(const QString& text);
  // Leaving: with a pending text the user is asked whether to save it.
  QCoro::Task<void> leave();

 signals:
  void closeRequested();

 private:
  Profile edited() const;
  void showFileLine();
  bool validate();

  Profile profile_;
  ProfilesPagePorts ports_;
  DialogTextField* name_;
  DialogTextField* url_ = nullptr;
  DialogTextField* interval_ = nullptr;
  SwitchControl* autoUpdate_ = nullptr;
  QWidget* intervalRow_ = nullptr;
  QLabel* fileLine_;
  std::optional<ProfileFileInfo> fileInfo_;
  std::optional<QByteArray> pendingFile_;
  std::optional<QString> editedText_;
  bool saving_ = false;
};

// Opens the sheet titled "Edit" "Profile" over `context`; leaving through
// the barrier or the back key asks first when a text is pending.
QWidget* openProfileEditSheet(QWidget* context, Profile profile, ProfilesPagePorts ports);

}  // namespace quorvex
