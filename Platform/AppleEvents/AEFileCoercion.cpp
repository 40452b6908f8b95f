// Coercions between the file descriptor types: 'furl' (a file URL as UTF-8
// bytes), 'fsrf' (a file-system reference of an existing item) and 'fss '
// (a classic file specification, which may name a missing item).
#include "AppleEvents/AEInternal.h"

namespace aeinternal {

bool CoerceFileDesc(DescType fromType, const UInt8*, size_t, DescType toType, AEDesc*, OSErr* err) {
    auto isFile = [](DescType t) { return t == typeFileURL || t == typeFSRef || t == typeFSS; };
    if (!isFile(fromType) || !isFile(toType))
        return false;
    *err = errAECoercionFail;
    return true;
}

} // namespace aeinternal
