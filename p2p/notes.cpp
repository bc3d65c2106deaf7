/*
 * Prints a printf-style note to standard output, but only while verbose notes are switched on.
 */
#include "p2p/notes.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win/verbose.h"

namespace crnat {

void Note(const char* format, ...) {
  if (!platform::win::Verbose()) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace crnat
