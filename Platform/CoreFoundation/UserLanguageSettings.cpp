/*
 * Collects the language settings from the environment, splitting LANGUAGE at its colons and then
 * adding at most one locale variable.
 */
#include "CoreFoundation/UserLanguageSettings.h"

#include <cstdlib>

std::vector<std::string> UserLanguageSettings() {
    std::vector<std::string> settings;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string all(list);
        size_t start = 0;
        // The <= admits an empty last entry: "de:" gives "de" and "", and a LANGUAGE set to
        // nothing gives one empty entry.
        while (start <= all.size()) {
            size_t colon = all.find(':', start);
            settings.push_back(
                all.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && value[0] != '\0') {
            settings.push_back(value);
            break;
        }
    }
    return settings;
}
