#include "base/error_text.h"

#include <string.h>

namespace base {

std::string systemErrorText(int errorNumber) {
  // strerrordesc_np, unlike strerror, neither consults the locale nor
  // invents "Unknown error N" texts, so a missing message is recognisable.
  const char* message = strerrordesc_np(errorNumber);
  if (message == nullptr) return "errno " + std::to_string(errorNumber);
  std::string text(message);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace base
