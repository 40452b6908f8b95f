#pragma once
// Memory Manager scaffolding for tests: handles holding given bytes.

#include "CarbonCore/MemoryManager.h"

#include <cstring>
#include <string>

namespace vltest {

// A new handle holding `bytes`; the caller disposes of it.
inline Handle HandleOf(const std::string& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h != nullptr && !bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// The bytes a handle holds.
inline std::string BytesOf(Handle h) {
    return std::string(*h, size_t(GetHandleSize(h)));
}

} // namespace vltest
