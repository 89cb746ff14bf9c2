#include "foundation/async/failure.h"

namespace quorvex {

QString describeException(const std::exception_ptr& error, const QString& none) {
  if (!error) return none;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    // Not a standard exception: it carries no text.
    return QStringLiteral("unknown error");
  }
}

}  // namespace quorvex
