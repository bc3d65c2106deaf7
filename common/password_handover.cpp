/*
 * Copies the password out of the environment before unsetting the variable, because the pointer
 * getenv returns may not stay valid after unsetenv.
 */
#include "common/password_handover.h"

#include <cstdlib>

namespace common {

std::string TakeHandedOverPassword() {
  const char* value = std::getenv(kPasswordVariable);
  std::string password = value != nullptr ? value : "";
  ::unsetenv(kPasswordVariable);
  return password;
}

}  // namespace common
