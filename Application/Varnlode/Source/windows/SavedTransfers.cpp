#include "windows/SavedTransfers.h"

#include "CarbonCore/Folders.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "model/URLStrings.h"
#include "protocols/engine/ProtocolSession.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/UnreadableListFiles.h"

#include <string>
#include <sys/stat.h>

namespace {

// The saved list that was found unusable at the last read: set aside before
// it is first written over.
std::string gUnusableFile;

void SetString(CFMutableDictionaryRef dictionary, CFStringRef key, const SafeString& text) {
    CFStringRef value = nullptr;
    MyCFStringCreateWithPascalString(text, value);
    if (value != nullptr) {
        CFDictionarySetValue(dictionary, key, value);
        CFRelease(value);
    }
}

void SetSInt64(CFMutableDictionaryRef dictionary, CFStringRef key, SInt64 value) {
    CFNumberRef number = nullptr;
    CreateCFNumberFromSInt64(value, number);
    if (number != nullptr) {
        CFDictionarySetValue(dictionary, key, number);
        CFRelease(number);
    }
}

// A typed value of the dictionary; -4960 when it is absent or of another type.
OSStatus GetTyped(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type, CFTypeRef& value) {
    value = CFDictionaryGetValue(dictionary, key);
    return value != nullptr && CFGetTypeID(value) == type ? OSStatus(noErr)
                                                          : OSStatus(coreFoundationUnknownErr);
}

OSStatus GetString(CFDictionaryRef dictionary, CFStringRef key, SafeString& text) {
    CFTypeRef value = nullptr;
    OSStatus err = GetTyped(dictionary, key, CFStringGetTypeID(), value);
    if (err == noErr)
        CFStringToPascalString(static_cast<CFStringRef>(value), text); // cut at the capacity
    return err;
}

OSStatus GetSInt64(CFDictionaryRef dictionary, CFStringRef key, SInt64& number) {
    CFTypeRef value = nullptr;
    OSStatus err = GetTyped(dictionary, key, CFNumberGetTypeID(), value);
    if (err == noErr)
        MyCFNumberGetSInt64(static_cast<CFNumberRef>(value), number);
    return err;
}

OSStatus GetSInt32(CFDictionaryRef dictionary, CFStringRef key, SInt32& number) {
    SInt64 wide = 0;
    OSStatus err = GetSInt64(dictionary, key, wide);
    if (err == noErr)
        number = SInt32(UInt32(UInt64(wide))); // the low 32 bits, as a 32-bit field reads them
    return err;
}

void KeepFirstError(OSStatus& kept, OSStatus err) {
    if (kept == noErr)
        kept = err;
}

// The file's size; -1 when it cannot be looked at.
SInt64 FileSize(const FileSpec& file) {
    String2502 path;
    struct stat st {};
    if (FileSpecToPath(file, path) != noErr || stat(path.Str().c_str(), &st) != 0)
        return -1;
    return SInt64(st.st_size);
}

} // namespace

OSStatus LocateSavedTransfers(Boolean create, FileSpec& file) {
    return FindFolderPathSpec(kUserDomain, String255(kSavedTransfersPath), create, file);
}

CFMutableDictionaryRef TransferEntryToDictionary(TransferEntry* entry) {
    CFMutableDictionaryRef dictionary = nullptr;
    if (CreateMutableDictionary(dictionary) != noErr)
        return nullptr;
    // A URL that does not parse cannot have its password taken out: it is
    // not written (the row could not be read back anyway).
    String2502 url(entry->url);
    if (!IsValidURL(url)) {
        CFRelease(dictionary);
        return nullptr;
    }
    HidePasswordInURL(url);
    SetString(dictionary, kTransferEntryURLKey, url);
    if (!IsFileSpecClear(entry->localFile))
        MyCFDictionarySetAlias(dictionary, kTransferEntryAliasBlobKey, entry->localFile);
    // A transfer still running is saved as stopped: it will not run again.
    SetSInt64(dictionary, kTransferEntryTransferResultKey,
              entry->result == kTransferRunning ? userCanceledErr : entry->result);
    // A resumed transfer's row counts this run's bytes apart from those it
    // resumed after; the record keeps the whole file's figures, since a row
    // read back has nothing resumed.
    SInt64 done = 0, total = -1;
    GetTransferEntryShownProgress(entry, done, total);
    SetSInt64(dictionary, kTransferEntryBytesTransferredKey, done);
    SetSInt64(dictionary, kTransferEntryTotalBytesKey, total);
    CFDictionarySetValue(dictionary, kTransferEntryCanRetryKey,
                         entry->canRetry ? kCFBooleanTrue : kCFBooleanFalse);
    SetSInt64(dictionary, kTransferEntryStateKey, entry->state);
    String2502 stateURL(IsValidURL(entry->stateURL) ? entry->stateURL : String2502());
    HidePasswordInURL(stateURL);
    SetString(dictionary, kTransferEntryStateURLKey, stateURL);
    return dictionary;
}

OSStatus TransferEntryFromDictionary(CFDictionaryRef dictionary, TransferEntry*& entry) {
    entry = nullptr;
    if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID())
        return coreFoundationUnknownErr;
    OSStatus err = noErr;
    String2502 url;
    OSStatus read = GetString(dictionary, kTransferEntryURLKey, url);
    KeepFirstError(err, read);
    if (read == noErr && !IsValidURL(url))
        KeepFirstError(err, kSessionBadURLErr);
    SInt32 result = 0, state = 0;
    SInt64 done = 0, total = -1;
    CFTypeRef canRetry = nullptr;
    String2502 stateURL;
    KeepFirstError(err, GetSInt32(dictionary, kTransferEntryTransferResultKey, result));
    KeepFirstError(err, GetSInt64(dictionary, kTransferEntryBytesTransferredKey, done));
    KeepFirstError(err, GetSInt64(dictionary, kTransferEntryTotalBytesKey, total));
    KeepFirstError(err, GetTyped(dictionary, kTransferEntryCanRetryKey, CFBooleanGetTypeID(), canRetry));
    KeepFirstError(err, GetSInt32(dictionary, kTransferEntryStateKey, state));
    KeepFirstError(err, GetString(dictionary, kTransferEntryStateURLKey, stateURL));
    if (err != noErr)
        return err;
    if (!stateURL.Empty() && !IsValidURL(stateURL))
        stateURL.length = 0;
    TransferEntry* made = nullptr;
    err = NewTransferEntry(made);
    if (err != noErr)
        return err;
    made->url = url;
    made->bytesTransferred = done;
    made->totalBytes = total;
    made->canRetry = CFBooleanGetValue(static_cast<CFBooleanRef>(canRetry));
    made->state = state;
    made->stateURL = stateURL;
    // A restored row has no worker: one saved as running (only a file
    // written by hand says so) is stopped, else it would count as running
    // for ever and keep the program asking whether to quit.
    SetTransferEntryResult(made, result == kTransferRunning ? userCanceledErr : result);
    FileSpec local;
    if (MyCFDictionaryGetAlias(dictionary, kTransferEntryAliasBlobKey, local) == noErr)
        made->localFile = local;
    entry = made;
    return noErr;
}

OSStatus WriteSavedTransfers(const std::vector<TransferEntry*>& rows) {
    CFMutableArrayRef list = nullptr;
    OSStatus err = CreateMutableArray(list);
    if (err != noErr)
        return err;
    for (TransferEntry* entry : rows)
        if (CFMutableDictionaryRef row = TransferEntryToDictionary(entry)) {
            CFArrayAppendValue(list, row);
            CFRelease(row);
        }
    FileSpec file;
    err = LocateSavedTransfers(true, file);
    if (err == noErr || err == fnfErr)
        err = KeepUnreadableFileAside(gUnusableFile, file);
    if (err == noErr)
        err = WritePropertyListToFile(file, list);
    CFRelease(list);
    return err;
}

std::vector<TransferEntry*> ReadSavedTransfers() {
    std::vector<TransferEntry*> rows;
    gUnusableFile.clear();
    FileSpec file;
    if (LocateSavedTransfers(false, file) != noErr)
        return rows;
    if (FileSize(file) > kMaxSavedTransfersBytes) {
        gUnusableFile = UnreadableFilePath(file, coreFoundationUnknownErr);
        DebugLogLine("The saved transfers list is too large to be one; it will be kept aside");
        return rows;
    }
    CFArrayRef list = nullptr;
    OSStatus err = ReadArrayFile(file, kCFPropertyListImmutable, list);
    if (err != noErr) {
        gUnusableFile = UnreadableFilePath(file, err);
        return rows;
    }
    Boolean skipped = false;
    const CFIndex count = CFArrayGetCount(list);
    rows.reserve(size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        CFDictionaryRef row = nullptr;
        TransferEntry* entry = nullptr;
        if (MyCFArrayGetDictionary(list, i, row) == noErr && TransferEntryFromDictionary(row, entry) == noErr)
            rows.push_back(entry);
        else
            skipped = true;
    }
    CFRelease(list);
    // The rows that could not be read live on in the file kept aside.
    if (skipped)
        gUnusableFile = UnreadableFilePath(file, coreFoundationUnknownErr);
    return rows;
}
