#pragma once
// The value of a holder that follows a stream or a pending result: loading,
// data or error; loading and error keep the last data where there was one.
#include <QString>
#include <optional>

namespace quorvex {

enum class AsyncPhase { loading, data, error };

template <class T>
struct AsyncValue {
  AsyncPhase phase = AsyncPhase::loading;
  std::optional<T> value;  // the last data
  QString error;

  static AsyncValue loaded(T data) { return AsyncValue{AsyncPhase::data, std::move(data), {}}; }
  AsyncValue failed(QString text) const {
    return AsyncValue{AsyncPhase::error, value, std::move(text)};
  }
  bool hasValue() const { return value.has_value(); }

  // Compared by the carried value alone (element by element for lists): a
  // state change that carries the same data tells nobody.
  friend bool operator==(const AsyncValue& a, const AsyncValue& b) { return a.value == b.value; }
};

}  // namespace quorvex
