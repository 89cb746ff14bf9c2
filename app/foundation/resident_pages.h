#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace quorvex {

// Takes the pages of the process's loaded code and read-only data (the
// binary's and the libraries' read-only segments) out of its resident set.
// A start touches code all over the binary and the libraries, and the
// kernel maps the neighbours of every page touched; an idle client needs
// little of it. The pages stay in the page cache while the system keeps
// them there; unmapped, they are the first it drops (some systems drop
// every such page a minute after its last use), so a screen's first use of
// code later in the run may read the disk: warmFilePages reads them back
// ahead of such a use. A segment any page of which was
// ever written (a text relocation, a debugger's breakpoint) is left as it
// is: its copy is the only one. Other file mappings (fonts, files mapped
// by hand) are left too: their owners unmap them at any time.
// Answers the kilobytes that were resident in the segments released.
size_t releaseReadOnlyFilePages();

// The same on a pool thread: reading the whole map and paging out takes
// the interface thread a frame's time in a running client. `done` gets the
// kilobytes on the application's thread (nothing without an application).
void releaseReadOnlyFilePagesInBackground(std::function<void(size_t releasedKb)> done = {});

// Reads every read-only file mapping of the process (code, read-only data,
// the fonts the text engine mapped) from its file, so that the page cache
// holds it again: the faults of a screen built next map cached pages
// instead of waiting on the disk. Nothing enters the resident set. For a
// worker thread; answers the kilobytes read.
size_t warmFilePages();

// The same on a pool thread; `done` runs on the application's thread once
// it has (at once, with nothing read, when one ran less than `fresh` ago:
// what it read is still cached). Nothing without an application.
void warmFilePagesInBackground(std::function<void()> done, std::chrono::milliseconds fresh = std::chrono::seconds(20));

}  // namespace quorvex
