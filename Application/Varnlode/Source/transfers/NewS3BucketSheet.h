// The sheet a listing shows to make a new S3 bucket: the bucket's name, which
// OK accepts only while S3 allows it, and its region from a fixed list. Nib
// "NewS3Bucket", window "Sheet": ('S3nb', 1) OK (command 'ok  '), 2 Cancel
// ('not!'), 3 the name, 4 the region pop-up. The listing shows it with
// ShowSheet and reads GetResult in its ChildSheetClosed (the sheet is
// destroyed right after), then sends the make-folder request with the name
// and the region text. Main OS thread only.
#pragma once

#include "macbinary/SafeString.h"
#include "toolkit/MyWindow.h"

inline constexpr ControlID kS3BucketOKButtonID = {'S3nb', 1};
inline constexpr ControlID kS3BucketCancelButtonID = {'S3nb', 2};
inline constexpr ControlID kS3BucketNameID = {'S3nb', 3};
inline constexpr ControlID kS3BucketRegionID = {'S3nb', 4};

class VLNewS3BucketSheet : public MyWindow {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Loads the sheet, OK disabled and the name field focused; on failure
    // the object is gone.
    virtual OSStatus Create();
    // True after OK, with the name and the region text (empty for the
    // default region); after Cancel false, and both outputs untouched.
    virtual Boolean GetResult(SafeString& name, SafeString& region);

protected:
    Boolean ok = false;
};

// A new sheet, ready to show; only on success is it set.
OSStatus NewS3BucketSheet(VLNewS3BucketSheet*& sheet);
// The region text of a pop-up item: 1 (and anything unknown) the default
// region's empty text, 2 "us-west-1", 3 "ap-southeast-1", 4 "EU".
const char* S3RegionOfItem(SInt32 item);
