#pragma once
// Mappings to release: a loaded library's read-only data and a file mapped
// by hand; what of a mapping is in the process's resident set, and what of
// a range is in the page cache.
#include <cstddef>
#include <string>

namespace quorvex::test {

// Resident kilobytes of the mapping that holds `at`; -1 when none does.
long residentKb(const void* at);

// Whether every page of [at, at + bytes) is in the page cache, mapped or not.
bool inPageCache(const void* at, std::size_t bytes);

// A small library loaded with dlopen, its read-only data (every byte 'f')
// touched page by page; unloaded on destruction. `at` is null when the
// library did not load.
class LoadedProbe {
 public:
  LoadedProbe();
  ~LoadedProbe();
  LoadedProbe(const LoadedProbe&) = delete;
  LoadedProbe& operator=(const LoadedProbe&) = delete;
  const unsigned char* at() const { return at_; }
  std::size_t bytes() const { return bytes_; }
  long sizeKb() const { return long(bytes_ / 1024); }
  // Reads every page again; answers whether each still holds 'f' but the
  // first, which holds `first`.
  bool readsAsLoaded(unsigned char first = 'f') const;

 private:
  void* handle_ = nullptr;
  const unsigned char* at_ = nullptr;
  std::size_t bytes_ = 0;
};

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
