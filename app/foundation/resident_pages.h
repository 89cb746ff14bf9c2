#pragma once

#include <cstddef>
#include <functional>

namespace quorvex {

// Takes the pages of the process's read-only file mappings (code, read-only
// data, mapped fonts) out of its resident set. A start touches code all
// over the binary and the libraries, and the kernel maps the neighbours of
// every page touched; an idle client needs little of it. The pages stay in
// the page cache, so the next touch maps them again without reading the
// disk. A mapping any page of which was ever written (relocated data, a
// debugger's breakpoint) is left as it is: its copy is the only one.
// Answers the kilobytes that were resident in the mappings released.
size_t releaseReadOnlyFilePages();

// The same on a pool thread: reading the whole map and paging out takes
// the interface thread a frame's time in a running client. `done` gets the
// kilobytes on the application's thread (nothing without an application).
void releaseReadOnlyFilePagesInBackground(std::function<void(size_t releasedKb)> done = {});

}  // namespace quorvex
