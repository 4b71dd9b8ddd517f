// The JSON toolkit's document interface, which most modules need: parsing into a document and
// writing one back (util/json/document.h). The toolkit's other parts, included where they are
// used: the streaming reader of large replies (event_reader.h), the strict record reader and
// the exact writer of the program's own files (record_reader.h, record_io.h, pretty_writer.h).
#pragma once

#include "util/json/document.h"
