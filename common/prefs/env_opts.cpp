// Preference identifiers, value texts and the comparison and conversion function objects.
#include "common/prefs/env_opts.h"

#include "common/foundation/arg_list.h"
#include "common/foundation/utf.h"
#include "common/prefs/preference_names.h"

env_EnvOptsC env_EnvOptsC::FromEmptyName() {
  return env_EnvOptsC(StringC::FromText("", kEncSystem8), 0);
}

bool env_FunStrCmpEqC::Matches(const StringC& value) const {
  return value.Length() == text_.Length() && value.Compare(text_) == 0;
}

std::int32_t env_FunStrToIntC::Convert(const StringC& text, std::int32_t default_value) const {
  if (text.IsEmpty() || !IsAllDigits(text)) return default_value;
  // Decimal whatever the first digit: preference values are written with "%d", so a leading 0
  // is padding, not an octal prefix.
  std::uint32_t status = 0;
  const std::int32_t value = text.ToInt32(&status, 10);
  return status == 0 ? value : default_value;
}

bool ParseBoolText(const StringC& text, bool default_value) {
  using namespace PreferenceNames;
  if (StringEqualsIgnoreCase(text, True)) return true;
  if (StringEqualsIgnoreCase(text, False)) return false;
  if (StringEqualsIgnoreCase(text, Yes)) return true;
  if (StringEqualsIgnoreCase(text, No)) return false;
  return default_value;
}

StringC BoolToText(bool value) {
  return value ? PreferenceNames::True.Get() : PreferenceNames::False.Get();
}

StringC IntToText(std::int32_t value) {
  return StringC::Format(StringC::FromText("%d", kEncAscii), MakeInt32ArgList(value));
}

bool IsAllDigits(const StringC& text) {
  const std::int32_t length = text.Length();
  for (std::int32_t i = 0; i < length; ++i) {
    const int digit = UnicodeDigitValue(text.CharAt(i));
    if (digit < 0 || digit > 9) return false;
  }
  return true;
}
