/*
 * Rejects empty, overlong, leading '-' or '.', and doubled-dot text first, then accepts only
 * letters, digits, '.' and '-', one character at a time.
 */
#include "common/host_text.h"

namespace common {

bool IsSafeHostText(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '-' || host.front() == '.') return false;
  // The search finds ".." anywhere in the text, so "a..b" fails here.
  if (host.find("..") != std::string_view::npos) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace common
