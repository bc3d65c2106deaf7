#pragma once
// The library's notes on what it tries and what failed on the way ("gw svraddr…", a failed way
// of connecting): kept back unless the user asks for the suite's notes (SUITE_VERBOSE), then
// written to standard output.

namespace crnat {

[[gnu::format(printf, 1, 2)]] void Note(const char* format, ...);

}  // namespace crnat
