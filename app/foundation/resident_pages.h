#pragma once

#include <cstddef>
#include <functional>

namespace quorvex {

// Takes the pages of the process's loaded code and read-only data (the
// binary's and the libraries' read-only segments) out of its resident set.
// A start touches code all over the binary and the libraries, and the
// kernel maps the neighbours of every page touched; an idle client needs
// little of it. The pages stay in the page cache, so the next touch maps
// them again without reading the disk. A segment any page of which was
// ever written (a text relocation, a debugger's breakpoint) is left as it
// is: its copy is the only one. Other file mappings (fonts, files mapped
// by hand) are left too: their owners unmap them at any time.
// Answers the kilobytes that were resident in the segments released.
size_t releaseReadOnlyFilePages();

// The same on a pool thread: reading the whole map and paging out takes
// the interface thread a frame's time in a running client. `done` gets the
// kilobytes on the application's thread (nothing without an application).
void releaseReadOnlyFilePagesInBackground(std::function<void(size_t releasedKb)> done = {});

}  // namespace quorvex
