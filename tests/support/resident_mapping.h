#pragma once
// A file mapped read-only as a library's code is, and what of a mapping is
// in the process's resident set.
#include <cstddef>
#include <string>

namespace quorvex::test {

// Resident kilobytes of the mapping that starts at `at`; -1 when none does.
long residentKb(const void* at);

// `pages` pages of `fill` written to `path` and synced (clean in the page
// cache), mapped read-only and every page touched; unmapped on
// destruction. `at` is null when any step failed.
class CleanMappedFile {
 public:
  CleanMappedFile(const std::string& path, std::size_t pages, char fill = 'f');
  ~CleanMappedFile();
  CleanMappedFile(const CleanMappedFile&) = delete;
  CleanMappedFile& operator=(const CleanMappedFile&) = delete;
  const void* at() const { return at_; }
  long sizeKb() const { return long(bytes_ / 1024); }

 private:
  void* at_ = nullptr;
  std::size_t bytes_ = 0;
  long touched_ = 0;
};

}  // namespace quorvex::test
