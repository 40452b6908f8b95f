// The two alerts that tell the user an operation or an opening failed:
// "Failed" names the operation (an entry of string table 151) with a text of
// the caller's, "Launch Failed" names what could not be opened (an entry of
// string table 188, or a name) with the error's number and text. Both run
// through RunAlert, so a cooperative thread may call them too; each answers
// the button hit (or the alert's failure answer).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

enum : SInt32 {
    kFailedOperationsTable = 151, // entry 2: storing a bookmark
    kLaunchNamesTable = 188,      // entry 3: the external editor, 4: the web browser
};

SInt16 ShowFailedAlert(SInt32 entry, const SafeString& text);
SInt16 ShowFailedAlertSimple(SInt32 entry);
// The text is "<error> (<its message>)".
SInt16 ShowFailedAlertWithError(SInt32 entry, OSStatus error);
// Nothing (answering 0) for an error of 0.
SInt16 ShowLaunchFailedAlert(const SafeString& name, OSStatus error);
SInt16 ShowLaunchFailedAlertForEntry(SInt32 entry, OSStatus error);
