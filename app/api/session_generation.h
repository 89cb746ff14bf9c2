#pragma once
// The session-generation checks other subsystems call: whether work started
// under a generation still belongs to the signed-in session, and the log
// suffix that tells where a generation moved.
#include <QString>

namespace quorvex {

class ApiSessionPort;

bool isAuthGenerationActive(const ApiSessionPort& session, quint64 generation);
// " where=<place> gen=<generation>→<current> active=<true|false>"
QString authGenerationLogSuffix(const ApiSessionPort& session, const QString& place,
                                quint64 generation);

}  // namespace quorvex
