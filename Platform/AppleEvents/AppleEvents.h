// The Apple Event Manager: typed descriptors, descriptor lists and records,
// Apple Events with their parameters and attributes, coercions between the
// value types the program uses, handler tables, sending events to the
// program itself, and suspending and resuming the event being handled.
//
// A descriptor is a plain value {type, data reference} that callers copy
// freely; the data behind the reference belongs to whoever created or
// received the descriptor and is released with AEDisposeDesc. Everything here
// runs on the main OS thread (the main fiber and the cooperative threads);
// none of it may be called from a preemptive task.
#pragma once

#include "CarbonCore/CarbonBase.h"
// The descriptor types that Carbon event parameters share with Apple Event
// descriptors (typeSInt16, typeSInt32, typeUInt32, typeSInt64, typeBoolean,
// typeType, typeWildCard) are defined there, once for both.
#include "HIToolbox/CarbonEvents.h"

using DescType = ResType;
using AEKeyword = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AEReturnID = SInt16;
using AETransactionID = SInt32;
using AESendMode = SInt32;
using AESendPriority = SInt16;
using SRefCon = void*;

struct OpaqueAEDataStorageType;
using AEDataStorage = OpaqueAEDataStorageType*;

struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
};
using AEDescList = AEDesc;
using AERecord = AEDescList;
using AEAddressDesc = AEDesc;
using AppleEvent = AERecord;

struct AEKeyDesc {
    AEKeyword descKey;
    AEDesc descContent;
};

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};
enum : UInt32 { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

// Descriptor types.
enum : DescType {
    typeTrue = 'true',
    typeFalse = 'fals',
    typeIEEE32BitFloatingPoint = 'sing',
    typeIEEE64BitFloatingPoint = 'doub',
    typeShortInteger = typeSInt16,
    typeLongInteger = typeSInt32,
    typeMagnitude = typeUInt32,
    typeComp = typeSInt64, // 64-bit integer in the machine's byte order
    typeFloat = typeIEEE64BitFloatingPoint,
    typeEnumerated = 'enum',
    typeKeyword = 'keyw',
    typeChar = 'TEXT', // 8-bit text in the Mac Roman encoding
    typeUTF8Text = 'utf8',
    typeUnicodeText = 'utxt', // UTF-16 in the machine's byte order
    typeNull = 'null',
    typeAEList = 'list',
    typeAERecord = 'reco',
    typeAppleEvent = 'aevt',
    typeFSRef = 'fsrf',
    typeFSS = 'fss ',
    typeFileURL = 'furl',
    typeAlias = 'alis',
    typeObjectSpecifier = 'obj ',
    typeLongDateTime = 'ldt ',
    typeProcessSerialNumber = 'psn ',
    typeKernelProcessID = 'kpid',
    typeApplSignature = 'sign',
    typeApplicationBundleID = 'bund',
};

// Keywords of parameters and attributes.
enum : AEKeyword {
    keyDirectObject = '----',
    keyErrorNumber = 'errn',
    keyErrorString = 'errs',
    keyReturnIDAttr = 'rtid',
    keyEventClassAttr = 'evcl',
    keyEventIDAttr = 'evid',
    keyMissedKeywordAttr = 'miss',
    keyAddressAttr = 'addr',
    keyOriginalAddressAttr = 'from',
    keyTransactionIDAttr = 'tran',
    // The interaction the sender allows (the kAE...Interact bits of its send
    // mode), on an event from another process.
    keyInteractLevelAttr = 'inte',
};

enum : AEEventClass {
    kCoreEventClass = 'aevt', // the required events: open, reopen, print, quit, answer
    kAECoreSuite = 'core',    // the object model's get data, set data, count elements
};
enum : AEEventID { kAEAnswer = 'ansr' };

// Send modes: one reply mode, optionally combined with interaction bits.
enum : AESendMode {
    kAENoReply = 0x00000001,
    kAEQueueReply = 0x00000002,
    kAEWaitReply = 0x00000003,
    kAEDontReconnect = 0x00000080,
    kAEWantReceipt = 0x00000200,
    kAENeverInteract = 0x00000010,
    kAECanInteract = 0x00000020,
    kAEAlwaysInteract = 0x00000030,
    kAECanSwitchLayer = 0x00000040,
    kAEDontRecord = 0x00001000,
    kAEDontExecute = 0x00002000,
    kAEProcessNonReplyEvents = 0x00008000,
};
enum : AESendPriority { kAENormalPriority = 0, kAEHighPriority = 1 };
enum : SInt32 { kAEDefaultTimeout = -1, kNoTimeOut = -2 };
enum : AEReturnID { kAutoGenerateReturnID = -1 };
enum : AETransactionID { kAnyTransactionID = 0 };

enum : OSStatus {
    procNotFound = -600,
    errAECoercionFail = -1700,
    errAEDescNotFound = -1701,
    errAECorruptData = -1702,
    errAEWrongDataType = -1703,
    errAENotAEDesc = -1704,
    errAEBadListItem = -1705,
    errAENewerVersion = -1706,
    errAENotAppleEvent = -1707,
    // errAEEventNotHandled (-1708) is one of the common codes in CarbonBase.h.
    errAEReplyNotValid = -1709,
    errAEUnknownSendMode = -1710,
    errAEWaitCanceled = -1711,
    errAETimeout = -1712,
    errAENoUserInteraction = -1713,
    errAENotASpecialFunction = -1714,
    errAEParamMissed = -1715,
    errAEUnknownAddressType = -1716,
    errAEHandlerNotFound = -1717,
    errAEReplyNotArrived = -1718,
    errAEIllegalIndex = -1719,
    errAENoUserSelection = -10013, // a command that needs a selection found none
    errAENoSuchObject = -1728,
};

// Event handlers. A procedure pointer is its own universal procedure
// pointer here, so the New/Dispose pair only keeps the callers' idiom.
using AEEventHandlerProcPtr = OSErr (*)(const AppleEvent* theAppleEvent, AppleEvent* reply,
                                        SRefCon handlerRefcon);
using AEEventHandlerUPP = AEEventHandlerProcPtr;
inline AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr proc) {
    return proc;
}
inline void DisposeAEEventHandlerUPP(AEEventHandlerUPP) {}
inline OSErr InvokeAEEventHandlerUPP(const AppleEvent* event, AppleEvent* reply, SRefCon refcon,
                                     AEEventHandlerUPP proc) {
    return proc(event, reply, refcon);
}

// Dispatchers for AEResumeTheCurrentEvent: kAENoDispatch only completes the
// event (its reply goes to the sender); kAEUseStandardDispatch hands the event
// to the installed handler again.
inline constexpr AEEventHandlerUPP kAENoDispatch = nullptr;
inline const AEEventHandlerUPP kAEUseStandardDispatch =
    reinterpret_cast<AEEventHandlerUPP>(static_cast<intptr_t>(-1));

// Called now and then while AESend waits for a reply; answering true cancels
// the wait (errAEWaitCanceled). The event argument is always nil here.
using AEIdleProcPtr = Boolean (*)(void* theEvent, SInt32* sleepTime, void* mouseRgn);
using AEIdleUPP = AEIdleProcPtr;
using AEFilterProcPtr = Boolean (*)(void* theEvent, SInt32 returnID, SInt32 transactionID,
                                    const AEAddressDesc* sender);
using AEFilterUPP = AEFilterProcPtr;

// Descriptors.
void AEInitializeDesc(AEDesc* desc);
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);
OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result);
Size AEGetDescDataSize(const AEDesc* desc);
OSErr AEGetDescData(const AEDesc* desc, void* dataPtr, Size maximumSize);
OSErr AEReplaceDescData(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* desc);

// Lists and records. Positions start at 1; index 0 appends.
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* result);
OSErr AECountItems(const AEDescList* list, long* count);
OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc);
OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result);
OSErr AEDeleteItem(AEDescList* list, long index);
OSErr AEPutKeyPtr(AERecord* record, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutKeyDesc(AERecord* record, AEKeyword key, const AEDesc* desc);
OSErr AEGetKeyPtr(const AERecord* record, AEKeyword key, DescType desiredType, DescType* typeCode,
                  void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetKeyDesc(const AERecord* record, AEKeyword key, DescType desiredType, AEDesc* result);

// Apple Events. A return id of kAutoGenerateReturnID draws the next free id.
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutParamDesc(AppleEvent* event, AEKeyword key, const AEDesc* desc);
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword key, DescType desiredType, DescType* typeCode,
                    void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword key, DescType desiredType, AEDesc* result);
OSErr AEDeleteParam(AppleEvent* event, AEKeyword key);
OSErr AEPutAttributePtr(AppleEvent* event, AEKeyword key, DescType typeCode, const void* dataPtr,
                        Size dataSize);
OSErr AEPutAttributeDesc(AppleEvent* event, AEKeyword key, const AEDesc* desc);
// The 'miss' attribute is the keyword of the first parameter the handler has
// not read; it is absent (errAEDescNotFound) when every parameter was read.
OSErr AEGetAttributePtr(const AppleEvent* event, AEKeyword key, DescType desiredType, DescType* typeCode,
                        void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetAttributeDesc(const AppleEvent* event, AEKeyword key, DescType desiredType, AEDesc* result);

// Coercions.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result);
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result);

// Handler tables, searched for (class, id), (class, '****'), ('****', id)
// and ('****', '****'); the application table before the system table.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon handlerRefcon, Boolean isSysHandler);
OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                           Boolean isSysHandler);
OSErr AEGetEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP* handler,
                        SRefCon* handlerRefcon, Boolean isSysHandler);

// Sends an event. An event addressed to this process runs its handler
// synchronously on the calling thread; the result is then the handler's own
// (errAEEventNotHandled when none is installed), and a failing handler's
// status is also put into the reply as 'errn'. With kAEWaitReply the reply
// comes back in `reply`, which the caller disposes; when the handler
// suspended the event, AESend runs the main event loop until the event is
// resumed or the time-out (in ticks) passes (errAETimeout). With
// kAEQueueReply the reply arrives later as an 'aevt' 'ansr' event. Events to
// other processes of the user travel over their event sockets (AERemote.h);
// a process without one gives procNotFound.
OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority sendPriority,
             SInt32 timeOutInTicks, AEIdleUPP idleProc, AEFilterUPP filterProc);

// The event being handled, a null descriptor outside any handler.
OSErr AEGetTheCurrentEvent(AppleEvent* event);
// Keeps the event being handled (and its reply) alive after its handler
// returns; nothing is answered until AEResumeTheCurrentEvent.
OSErr AESuspendTheCurrentEvent(const AppleEvent* event);
OSErr AEResumeTheCurrentEvent(const AppleEvent* event, const AppleEvent* reply, AEEventHandlerUPP dispatcher,
                              SRefCon handlerRefcon);

// The return-id generator skips the ids of events that are being handled or
// are suspended, and any id this procedure reports as taken (the completion
// callbacks registered under return ids use it). Pass nil to remove it.
using AEReturnIDInUseProcPtr = Boolean (*)(AEReturnID id);
void AESetReturnIDInUseProc(AEReturnIDInUseProcPtr proc);
