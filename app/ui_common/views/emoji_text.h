#pragma once
// Outside names (nodes, groups, profiles) often carry emoji such as flags:
// the text is split into emoji and plain runs and every emoji run is drawn
// in the "Twemoji" family.
#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>

namespace quorvex {

struct TextRun {
  QString text;
  bool emoji = false;
  bool operator==(const TextRun&) const = default;
};

// Keycaps, single emoji with an optional VS16, skin-tone sequences, ZWJ
// sequences, regional-indicator flags and tag (subdivision) flags.
QList<TextRun> splitEmojiRuns(const QString& text);

class EmojiText : public QLabel {
  Q_OBJECT
 public:
  EmojiText(const QString& text, const QFont& font, int maxLines = 1, QWidget* parent = nullptr);
  void setEmojiText(const QString& text);
  QString plainText() const { return text_; }

 private:
  QString text_;
};

}  // namespace quorvex
