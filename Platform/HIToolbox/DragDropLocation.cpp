/*
 * Carries a drag's drop location between the type and bytes the drag stores and an Apple Event
 * descriptor, copying the bytes in both directions.
 */
#include "HIToolbox/DragDropLocation.h"

#include <vector>

OSErr GetDropLocation(DragRef theDrag, AEDesc* dropLocation) {
    if (dropLocation == nullptr)
        return paramErr;
    // Comes first, so an unnamed location or failed read leaves the caller a null descriptor.
    AEInitializeDesc(dropLocation);
    OSType type = typeNull;
    std::vector<unsigned char> data;
    OSErr err = GetDragDropLocationData(theDrag, &type, &data);
    if (err != noErr)
        return err;
    if (type == typeNull)
        return noErr;
    return AECreateDesc(type, data.data(), Size(data.size()), dropLocation);
}

OSErr SetDropLocation(DragRef theDrag, const AEDesc* dropLocation) {
    if (dropLocation == nullptr)
        return paramErr;
    Size size = AEGetDescDataSize(dropLocation);
    // A size of zero or less stores the type with no bytes.
    std::vector<unsigned char> data(size_t(size > 0 ? size : 0));
    if (size > 0) {
        OSErr err = AEGetDescData(dropLocation, data.data(), size);
        if (err != noErr)
            return err;
    }
    return SetDragDropLocationData(theDrag, dropLocation->descriptorType, data.data(), Size(data.size()));
}
