#include "windows/TransfersWindow.h"

#include "core/MySuspendedEvents.h"
#include "model/Preferences.h"
#include "transfers/ProgressRate.h"

#include <algorithm>
#include <vector>

namespace {

struct TransfersList {
    std::vector<TransferEntry*> rows;
    Boolean visible = false;
};

TransfersList* gWindow = nullptr;

// The window, made when needed.
TransfersList& Window() {
    if (gWindow == nullptr)
        gWindow = new TransfersList;
    return *gWindow;
}

Boolean AutoShowHide() {
    return GetPrefBoolean(String255("DEFAULT"), String255("AutoShowHideTransfers"));
}

void AddRow(TransfersList& w, TransferEntry* entry) {
    if (std::find(w.rows.begin(), w.rows.end(), entry) != w.rows.end())
        return;
    w.rows.push_back(entry);
    RetainTransferEntry(entry);
}

void RemoveRow(TransfersList& w, TransferEntry* entry) {
    auto at = std::find(w.rows.begin(), w.rows.end(), entry);
    if (at == w.rows.end())
        return;
    w.rows.erase(at);
    ReleaseTransferEntry(entry);
}

} // namespace

void StartTransferEntry(TransferEntry* entry, const SafeString& url, Boolean canRetry) {
    entry->url = url;
    entry->stopRequest = kTransferNoStopRequest;
    ClearFileSpec(entry->localFile);
    SetTransferEntryResult(entry, kTransferRunning);
    entry->startTime = kTransferUnsetTime;
    entry->elapsed = 0.0;
    entry->bytesTransferred = 0;
    entry->totalBytes = -1;
    entry->estimatedDuration = 1.0;
    entry->rate->Reset(0.0, 0);
    UpdateTransferEntryRate(entry);
    entry->state = 0;
    entry->stateURL.length = 0;
    entry->canRetry = canRetry;
    entry->phase = 1;
    entry->changeFlags = 0xFFFFFFFFu;
    entry->selected = false;
    TransfersList& w = Window();
    AddRow(w, entry);
    if (AutoShowHide() || !IsCallbackRegistered(entry->id))
        w.visible = true;
}

void SetTransferEntryProgressState(TransferEntry* entry, const ProtocolReport& report) {
    if (report.phase != entry->state || !(report.url == entry->stateURL)) {
        entry->state = report.phase;
        entry->stateURL = report.url;
    }
    UpdateTransferEntryEstimate(entry);
    MarkTransferEntryProgressChanged(entry);
    entry->changeFlags |= kTransferFiguresChanged | kTransferResultChanged;
}

void SetTransferEntryState(TransferEntry* entry, SInt32 state) {
    if (state != entry->state || !entry->stateURL.Empty()) {
        entry->state = state;
        entry->stateURL.length = 0;
        entry->changeFlags |= kTransferFiguresChanged;
    }
}

void RemoveTransferEntryFromWindow(TransferEntry* entry) {
    TransfersList& w = Window();
    RemoveRow(w, entry);
    if (AutoShowHide()) {
        SInt32 total, running, failed;
        GetTransferCounts(total, running, failed);
        if (running == 0 && failed == 0)
            w.visible = false;
    }
}

void NotifyTransferEntryChanged(TransferEntry*) {
    // The list shows entries as they are; the window's redraw comes with it.
}

void RemoveTransferEntryByID(SInt16 id) {
    TransfersList& w = Window();
    for (TransferEntry* entry : w.rows)
        if (entry->id == id) {
            RemoveRow(w, entry);
            return;
        }
}

void ShowTransferEntry(SInt16 id) {
    TransfersList& w = Window();
    w.visible = true;
    auto at = std::find_if(w.rows.begin(), w.rows.end(), [id](TransferEntry* e) { return e->id == id; });
    if (at == w.rows.end())
        return;
    for (TransferEntry* entry : w.rows)
        entry->selected = entry == *at;
}

void GetTransferCounts(SInt32& total, SInt32& running, SInt32& failed) {
    total = running = failed = 0;
    if (gWindow == nullptr)
        return;
    for (TransferEntry* entry : gWindow->rows) {
        ++total;
        if (entry->result == kTransferRunning)
            ++running;
        else if (entry->result != noErr && entry->result != userCanceledErr)
            ++failed;
    }
}

SInt32 CountTransferRows() {
    return gWindow == nullptr ? 0 : SInt32(gWindow->rows.size());
}

TransferEntry* GetTransferRow(SInt32 n) {
    if (gWindow == nullptr || n < 1 || size_t(n) > gWindow->rows.size())
        return nullptr;
    return gWindow->rows[size_t(n) - 1];
}

Boolean IsTransfersWindowVisible() {
    return gWindow != nullptr && gWindow->visible;
}

void ReleaseTransfersWindow() {
    if (gWindow == nullptr)
        return;
    std::vector<TransferEntry*> rows;
    rows.swap(gWindow->rows);
    for (TransferEntry* entry : rows)
        ReleaseTransferEntry(entry);
    delete gWindow;
    gWindow = nullptr;
}
