#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::test {

// A PDF with one line of Helvetica text on each page, offsets computed so that
// the cross-reference table is exact. The page tree may go on to name objects
// that do not exist: `missing_pages` pages that no reader can open.
std::string make_pdf(const std::vector<std::string>& page_texts, size_t missing_pages = 0);

}  // namespace qv::test
