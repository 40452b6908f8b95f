// The door through which every action event enters the transfer machinery.
// HandleActionEvent suspends the event as an action item without answering
// it; the answer leaves only when a worker completes the item.
//
// Where an item goes: the program's own requests (sent while SelfSendFlag is
// set) join the pending list, which the next pass of the main loop hands
// whole to one new worker, so the items of one user command run one after
// another on one thread (a selection of files only, downloads or uploads,
// shares its items with helper workers, as many at once as the server
// takes connections); a multi-item command holds the list until it has
// sent everything. Requests from other programs and the net-disk
// synchronisations (kinds 24 to 26) get a worker of their own at once.
//
// The unit's start-up installs the handlers, the pending list's timer and
// the workers' scheduler, and clears the worker table.
#pragma once

#include "core/ItemReferences.h"
#include "transfers/ActionQueue.h"

#include <string>
#include <string_view>

enum : SInt32 { kTransferActionsComponentCode = -16 };

// The Apple Event handler of the 29 action events; the refcon is the kind.
OSErr HandleActionEvent(const AppleEvent* event, AppleEvent* reply, SRefCon kind);

// 'GURL' 'GURL': the direct object is a URL text. An http, https, ftp,
// sftp, webdav, webdavs, s3 or amazons3 URL becomes an open-URL item (kind
// 3001), answered when its fetch has ended ('dest' names where the data
// goes); a listing or place URL the URL model accepts opens in a window
// (through OpenBookmarkFromOutsideHook: a bookmark the place names that does
// more than list or fetch asks the user first) and is answered at once.
// Other programs send this event, so its text only ever asks to fetch, list
// or show: a text longer than a URL, with a control character (also an
// escaped one), with a kind code in front ("fRF ftp://..."), a file URL, or
// one the URL model would turn into any other action (an edit, a tool) is
// answered with -4, as is any text the URL model does not accept; the
// transcript says which text was refused and why. The status goes into the
// reply's direct object.
enum : AEEventClass { kInternetEventClass = 'GURL' };
// Whether a text may travel as a URL at all: one line of printable
// characters that fits a URL string, escapes no control character and
// begins with a scheme other than "file" (the droplets' URLs are held to
// the same rule).
Boolean IsPlainURLText(const SafeString& text, size_t fullLength);
// Why 'GURL' refuses the text (of `fullLength` bytes in the event), as a
// clause that follows "refused: " ("it names a local file, ..."); empty
// when it takes the text. The program's own launch arguments are held to
// it, so that a later start says at once what the running program refuses.
std::string GetURLRefusal(const SafeString& text, size_t fullLength);
// The text as the program shows it: its password masked, control
// characters as escapes, at most 200 bytes.
std::string URLTextForDisplay(std::string_view text);
enum : AEEventID { kAEGetURL = 'GURL' };
enum : OSStatus { kGetURLUnusableTextErr = -4 };
OSErr HandleGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
// 'GURL' 'Abnd': the sending process gives up the 'GURL' requests it sent
// and still waits for (varnlode-tool at its time limit or interrupted):
// each is cancelled and keeps nothing it fetched, and the reply leaves once
// they have let go. Only another process has requests to give up.
enum : AEEventID { kAEAbandonGetURL = 'Abnd' };
OSErr HandleAbandonGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
// The pending list's timer procedure: the whole list to one new worker.
void FlushPendingActions(EventLoopTimerRef timer, void* userData);
// Hold the pending list while a multi-item command sends; one release ends
// any number of holds and flushes at the next pass.
void HoldPendingActions();
void ReleasePendingActions();

// The pending list (nil when empty) and whether it is held.
ActionItemList& PendingActions();
Boolean PendingActionsHeld();

// How windows cancel a request by its return id without linking the queue.
using CancelActionProc = void (*)(SInt16 returnID);
extern CancelActionProc CancelActionHook;

// How a worker hands a finished edit download to the external-editor unit,
// which installs it when it starts: the local copy, the item's URL and its
// editor identifier; 0 when the editor has the copy.
using OpenEditDownloadProc = OSStatus (*)(const FileSpec& copy, const SafeString& url,
                                          const SafeString& editor);
extern OpenEditDownloadProc OpenDownloadInEditorHook;

OSStatus TransferStartup(SInt32& component);
// Removes the timers; handlers stay installed and pending items stay unanswered.
void TransferShutdown();
// Registers the units this one uses that exist, then its own pair.
void RegisterTransferActionsStartup();
