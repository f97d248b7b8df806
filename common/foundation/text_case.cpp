#include "common/foundation/text_case.h"

#include <cctype>

char* ToUpperInPlace(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    // The classes take the byte as unsigned char: a byte above 0x7F is not a negative argument.
    const int byte = static_cast<unsigned char>(*p);
    if (std::islower(byte)) *p = static_cast<char>(std::toupper(byte));
  }
  return text;
}
