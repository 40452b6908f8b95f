// The transfers window as the transfer workers reach it: one list of rows,
// each a TransferEntry, and whether the window is shown. The list holds one
// reference to every listed entry; an entry is listed at most once, rows in
// the order they were added.
//
// The window's drawing is still to come: the list and its visibility are
// kept here as the window will show them, so the workers' calls, the counts
// and the selection already behave as they will with the window.
//
// The entry operations here are the ones that also reach the window; the
// workers call them beside the entry interface of TransferEntry.h. With
// the preference "AutoShowHideTransfers" (host "DEFAULT") on, the window
// shows itself when a transfer starts and hides when a worker ends with
// nothing running and nothing failed; off, it shows for a transfer that no
// window is watching (no completion callback registered under its id).
#pragma once

#include "protocols/engine/ProtocolSession.h"
#include "windows/TransferEntry.h"

// Resets a transfer row for a new item (URL, running, nothing moved yet,
// the can-retry flag) and lists it; then shows the window as above.
void StartTransferEntry(TransferEntry* entry, const SafeString& url, Boolean canRetry);
// Records the report's phase and URL as the row's state and state URL, and
// recomputes the estimate.
void SetTransferEntryProgressState(TransferEntry* entry, const ProtocolReport& report);
// A status step of the worker's own; the state URL is emptied.
void SetTransferEntryState(TransferEntry* entry, SInt32 state);
// Unlists the row; with "AutoShowHideTransfers" on, hides the window when
// nothing listed runs or failed.
void RemoveTransferEntryFromWindow(TransferEntry* entry);
void NotifyTransferEntryChanged(TransferEntry* entry);
// Unlists the first row with that id; nothing when there is none.
void RemoveTransferEntryByID(SInt16 id);
// Shows the window with the first row of that id as the only selected row.
void ShowTransferEntry(SInt16 id);

// Rows listed; running: result 1; failed: result neither 0, 1 nor -128.
void GetTransferCounts(SInt32& total, SInt32& running, SInt32& failed);
SInt32 CountTransferRows();
// Row n (from 1); nil outside the list. The list keeps its reference.
TransferEntry* GetTransferRow(SInt32 n);
Boolean IsTransfersWindowVisible();
// Unlists every row and forgets the window (at quit and in tests).
void ReleaseTransfersWindow();
