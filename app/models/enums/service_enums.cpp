#include "models/enums/service_enums.h"

namespace quorvex {

SeatTransition seatTransitionFromService(const QString& text) {
  if (text.isEmpty()) return SeatTransition::unknown;
  return enumFromStoredTextOr(text, SeatTransition::unknown);
}

}  // namespace quorvex
