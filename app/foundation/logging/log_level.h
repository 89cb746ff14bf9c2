#pragma once
// Levels of the app logger. The order matters: the runtime log file shows
// each level by its place in it, and debug and silent never reach the file.
// Names, stored texts and the text form ("LogLevel.info") come from the
// enumeration catalogue of the data models, which describes this type.

namespace quorvex {

enum class LogLevel { debug, info, warning, error, silent };

}  // namespace quorvex
