#include "app/ShowStartupError.h"

#include "HIToolbox/MacWindows.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "toolkit/MyAlerts.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The name of a procedure of the program's libraries, without its
// parameters ("TransferStartup"); empty when it is no exported symbol.
std::string ProcedureName(StartupProc procedure) {
    Dl_info info{};
    if (procedure == nullptr || dladdr(reinterpret_cast<void*>(procedure), &info) == 0 ||
        info.dli_sname == nullptr)
        return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    name = name.substr(0, name.find('('));
    // A template's name comes with its return type in front ("int F<5>").
    const size_t space = name.rfind(' ', name.find('<'));
    return space == std::string::npos ? name : name.substr(space + 1);
}

} // namespace

String255 StartupComponentName(SInt32 moduleCode, StartupProc failed) {
    // The code's magnitude indexes the module names (the lowest code has no
    // magnitude and no name).
    String255 name;
    if (moduleCode < 0 && moduleCode != INT32_MIN)
        name = GetTableString(kModuleNamesTable, -moduleCode);
    if (name.Empty())
        name.Assign(ProcedureName(failed));
    return name;
}

void ShowStartupError(SInt32 moduleCode, OSStatus status, StartupProc failed) {
    // Why, as a sentence (the number only where there are no words for it).
    const String255 error = MacOSErrorString(status);

    const String255 name = StartupComponentName(moduleCode, failed);
    String255 message;
    if (moduleCode >= 0 && name.Empty())
        ReplaceParameter1(message, GetTableString(kStartupErrorTable, 1), error);
    else
        ReplaceParameters(message, GetTableString(kStartupErrorTable, 2), error,
                          String31(std::to_string(moduleCode)), name);
    EmergencyNotify(message);
    if (WindowsAvailable())
        ShowAlert(String255("Alerts"), String255("Startup Failed"), message, String255(), String255());
}
