#pragma once
// What the settings readers found unreadable and reset, for the banner at
// the top of the shell. One per process (AppContext service). Visible,
// access-control-affected and dismissed never go back to false.
//
//   notice.report({{"vpnProps.accessControlProps", true}});
//   auto* banner = new SettingsRecoveryNoticeBanner(notice);
#include <QObject>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/preferences_store.h"

class QLabel;
class QPushButton;

namespace quorvex {

struct RecoveryNote {
  QString path;
  bool showToUser = true;
};

class SettingsRecoveryNotice : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kAccessControlPath = "vpnProps.accessControlProps";

  void report(const QList<RecoveryNote>& notes);
  // The preferences file itself could not be read: the banner names what
  // was kept and where the damaged file lies.
  void reportDamagedFile(const PreferencesDamage& damage);
  void dismiss();
  const std::optional<PreferencesDamage>& damagedFile() const { return damagedFile_; }

  int reportCount() const { return count_; }
  const QSet<QString>& paths() const { return paths_; }
  bool visible() const { return visible_; }
  bool accessControlAffected() const { return accessControl_; }
  bool dismissed() const { return dismissed_; }
  bool shouldShow() const { return visible_ && !dismissed_; }

 signals:
  void changed();

 private:
  int count_ = 0;
  QSet<QString> paths_;
  bool visible_ = false;
  bool accessControl_ = false;
  bool dismissed_ = false;
  std::optional<PreferencesDamage> damagedFile_;
};

// Nothing (zero size) unless the notice should show; else the one-line
// explanation with "知道了".
class SettingsRecoveryNoticeBanner : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsRecoveryNoticeBanner(SettingsRecoveryNotice& notice, QWidget* parent = nullptr);
  QPushButton* dismissButton() const { return dismiss_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  SettingsRecoveryNotice& notice_;
  QLabel* text_;
  QPushButton* dismiss_;
};

}  // namespace quorvex
