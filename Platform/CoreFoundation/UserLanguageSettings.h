#pragma once
// The languages the user asked for in the environment, as the locale
// variables spell them ("de_DE.UTF-8@euro"), most wanted first.

#include <string>
#include <vector>

// The entries of LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty.
std::vector<std::string> UserLanguageSettings();
