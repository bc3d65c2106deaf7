#pragma once

#include <string_view>

namespace common {

// True for a host name, dotted address or cloud ID that may become part of a URL, a path or a
// program's arguments: letters, digits, '.' and '-' only, at most 253 characters, not starting
// with '-' or '.' (no switch, no hidden or parent folder) and without "..".
bool IsSafeHostText(std::string_view host);

}  // namespace common
