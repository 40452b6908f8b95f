#include "app/ShowStartupError.h"

#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"

#include <cstdint>
#include <string>

void ShowStartupError(SInt32 moduleCode, OSStatus status) {
    String255 error(std::to_string(status));
    error += ", ";
    error += MacOSErrorString(status);

    String255 message;
    if (moduleCode >= 0) {
        ReplaceParameter1(message, GetTableString(kStartupErrorTable, 1), error);
    } else {
        String31 code(std::to_string(moduleCode));
        // The code's magnitude indexes the module names (the lowest code has
        // no magnitude and no name).
        SInt32 index = moduleCode == INT32_MIN ? 0 : -moduleCode;
        ReplaceParameters(message, GetTableString(kStartupErrorTable, 2), error, code,
                          GetTableString(kModuleNamesTable, index));
    }
    EmergencyNotify(message);
}
