#pragma once
// The connection's run time under the start button, and the colour a
// line's delay is shown in.
//
//   layout->addWidget(new RunTimeClock(state));   // "01:02:03"
#include <QLabel>
#include <QString>
#include <memory>
#include <optional>

#include "ui_common/theme/tokens.h"

namespace quorvex {

class StateContainer;

// "HH:MM:SS" with at least two hour digits, "00:00:00" for none and
// "999:59:59" from 1000 hours on.
QString runTimeText(std::optional<qint64> milliseconds);

// Good up to 199 ms, slow from 200, bad from 500.
enum class DelayBand { good, slow, bad };
DelayBand delayBand(int milliseconds);
// The band's colour among the status colours.
QColor delayColour(int milliseconds, const StatusColors& colours);

class RunTimeClock : public QLabel {
  Q_OBJECT
 public:
  explicit RunTimeClock(StateContainer& state, QWidget* parent = nullptr);

 private:
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
