// Which files of a journal a write makes, from what the journal last wrote and the photo entries
// marked since. Internal to the catalog library.
#pragma once

#include <vector>

#include "ops/catalog/journal.h"
#include "ops/catalog/journal_files.h"

namespace kev::ops::catalog {

// The files of layout the write of journal must make, with journal.written brought up to what
// that write leaves on the disk if it succeeds (after a failed one written.known must be set to
// false). With the same root, city list and city files as the last write, and marks that
// account for the number of photo entries: the files a marked entry left or joined, those
// whose removed-file entries changed and those that are not there as regular files. Otherwise
// every file's content is digested and compared with the last write's file of the same folder.
std::vector<bool> journal_files_to_write(const JournalLayout& layout, Journal& journal);

}  // namespace kev::ops::catalog
