// The one place the user's language enters the programs.
// HALVANE_USER_LANGUAGE (a language id such as "0x0407") or SetUserLanguageOverride let tests run the
// language choices of the same binary; Wine takes the language from the host's locale.
#pragma once

#include <windows.h>

namespace platform {

// The effective default language of the user: the override, else the environment setting, else Windows'.
LANGID GetUserDefaultLanguage();

// In-process override for tests; 0 clears it.
void SetUserLanguageOverride(LANGID language);

}  // namespace platform
