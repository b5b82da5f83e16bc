// The web view's single page: markup, style and script in one document that needs nothing else.
#pragma once

#include <string_view>

namespace sim {

std::string_view web_page_html();

} // namespace sim
