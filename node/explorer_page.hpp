#pragma once
// The explorer page served on "/" and "/explorer": the same bytes on both
// routes. One self-contained document whose script reads only the open
// "/status" and "/blocks" routes of the origin it came from.
#include <string_view>

namespace zuv::node {

// The whole document. Its content rules allow only its own inline style and
// script (by their hashes) and requests to its own origin.
std::string_view explorer_page_html();

// The inline parts, as they appear in the document.
std::string_view explorer_page_style();
std::string_view explorer_page_script();

}  // namespace zuv::node
