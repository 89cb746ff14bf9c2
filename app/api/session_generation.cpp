#include "api/session_generation.h"

#include "api/api_session_port.h"

namespace quorvex {

bool isAuthGenerationActive(const ApiSessionPort& session, quint64 generation) {
  return session.isGenerationActive(generation);
}

QString authGenerationLogSuffix(const ApiSessionPort& session, const QString& place,
                                quint64 generation) {
  return QStringLiteral(" where=%1 gen=%2→%3 active=%4")
      .arg(place)
      .arg(generation)
      .arg(session.currentGeneration())
      .arg(session.isGenerationActive(generation) ? "true" : "false");
}

}  // namespace quorvex
