#pragma once
// The page served on "/" and "/explorer": the same bytes on both routes.
#include <string_view>

namespace zuv::node {

// A plain page until the explorer proper is built: it names the node and
// links the open JSON views.
inline constexpr std::string_view explorer_page_html() {
  return "<!doctype html>\n<html lang=\"tr\">\n<head><meta charset=\"utf-8\"><title>zuv explorer</title></head>\n"
         "<body>\n<h1>zuv shielded devnet</h1>\n"
         "<p><a href=\"/status\">/status</a> &middot; <a href=\"/blocks\">/blocks</a></p>\n</body>\n</html>\n";
}

}  // namespace zuv::node
