// Test scaffolding of the Get Info tests: the window's modules (and the
// icons its header and panes show) registered before the action pipeline's
// fixture runs the registry's start-ups, which it does once per program.
#pragma once

#include "editors/GetInfoWindow.h"
#include "protocols/listing/MyIcons.h"

namespace vltest {

inline bool RegisterGetInfoModules() {
    static const bool registered = [] {
        RegisterIconRegistryStartup();
        RegisterGetInfoStartup();
        return true;
    }();
    return registered;
}

} // namespace vltest
