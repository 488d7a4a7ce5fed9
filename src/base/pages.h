#pragma once

#include <cstddef>

namespace qv {

// Faults in the whole pages of [data, data + size) in one call. Fresh memory
// is otherwise faulted in page by page as it is first written, which for tens
// of megabytes costs more than the work that fills it. Only a speed-up:
// kernels before 5.14 refuse, and the pages then come one by one as before.
void populate_pages(void* data, size_t size);

}  // namespace qv
