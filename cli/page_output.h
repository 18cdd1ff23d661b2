// Writing a page store to the OUTPUT of a command: one multi-page file (TIFF and its fax
// extensions, PDF, DCX) or one file per page for every other writable type.
#pragma once

#include <string>

#include "imaging/io/pagestore.h"
#include "imaging/status.h"

// True when OUTPUT's extension names a multi-page file (.tif .tiff .fax .g3f .g3n .pdf .dcx).
bool IsMultiPageOutput(const std::string& output);

// The status's reason, or `fallback` when it has none.
std::string Describe(const TVlStatus& s, const char* fallback);

// Writes every page of the store into `output`: the multi-page writer for a multi-page OUTPUT,
// otherwise OUTPUT itself for one page or "<folder><base>_<NNNN><ext>" per page. Nothing is left
// behind on failure (the multi-page writers replace the target only when every page was written;
// per-page files are written under temporary names and renamed over their targets all together,
// or none of them). A symbolic-link output stays a link: the file it points to is replaced.
// Returns the exit status: 0 written, 1 failed (reported on stderr; `command` names the caller).
int WritePages(TVlPageStore& store, const std::string& output, const std::string& command);
