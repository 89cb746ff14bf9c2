#pragma once
// Looking at a caught failure held in an exception_ptr:
//
//   if (failedWith<CoreTimeoutError>(error)) ...;
//   appLog("... failed: " + describeException(error));
#include <QString>
#include <exception>

namespace quorvex {

// Text of a failure for logs: what() of a std::exception, "unknown error" for
// anything else, `none` when there is no failure.
QString describeException(const std::exception_ptr& error, const QString& none = {});

// Whether the failure is an E (or derives from it); false when there is none.
template <class E>
bool failedWith(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    // Another type: the answer is no.
  }
  return false;
}

}  // namespace quorvex
