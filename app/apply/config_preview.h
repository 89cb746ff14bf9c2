#pragma once
// The configuration an apply would hand to the core for one profile, built
// from the apply's own steps (its gathered input, the user's rules, the
// core's read of the stored text and the transform) and turned into YAML.
// Nothing is staged, sent or recorded, and the setup state stays as it is.
//
//   QString yaml = co_await buildPreviewConfigText(&pipeline.neighbours(), id);
#include <qcoro/qcorotask.h>

#include <QString>

namespace quorvex {

class ApplyNeighbours;

// Throws what the read or the transform throws (a profile without stored
// text, a core that refuses the text, a silent core).
QCoro::Task<QString> buildPreviewConfigText(const ApplyNeighbours* neighbours, qint64 profileId);

}  // namespace quorvex
