// The mirror reports pane: the reports of one mirror pairing (a remote
// folder URL with a local folder), one top-level line per run (its date,
// "(Dry Run)" after it, an icon of how it stands), opened into one line per
// change and a closing summary. The pane takes the reports recorded so far
// when it is made and then follows new runs live as a listener of the
// report store; a newly begun run opens at once, so its changes appear as
// they are made. It can run the pairing's mirror again (Reload) and stop
// the running one (Stop); while a run goes on the running line's icon
// turns with the shared busy animation.
//
// The pane stands on its own as a Qt widget holding its list; the main
// window places it as one of its content panes. Main thread only (the
// mirroring workers run as fibers on it, so the store's listener calls
// arrive here directly).
#pragma once

#include "browser/MirrorReportItems.h"

#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

// When the main window opens a report pane by itself: 1, for mirror runs
// but not for net-disk synchronisations (0 would be every run, anything
// else never).
inline SInt32 GetMirrorReportOpenMode() {
    return 1;
}

class MirrorReportsView : public QWidget {
public:
    // A pane of the pairing; a URL that is not valid leaves the pane
    // without a pairing (an empty list, nothing to reload). The title, when
    // given, names the pane ("%@ Mirror Report").
    MirrorReportsView(const SafeString& url, const FileSpec& local, const QString& title = QString(),
                      QWidget* parent = nullptr);
    ~MirrorReportsView() override;

    QString GetTitle() const;
    void GetURL(SafeString& url) const { url.Assign(url_); }
    void GetLocal(FileSpec& local) const { local = local_; }
    QTreeWidget* List() const { return list_; }

    // Reload: no run of the pane's is going and the pane has a pairing.
    Boolean CanReload() const;
    // Sends the pairing's mirror again (a real run); its return id.
    SInt16 DoReload();
    Boolean CanStop() const { return IsRunning(); }
    // Cancels the running mirror.
    void DoStop();
    Boolean IsRunning() const { return CountTransfers() > 0; }
    // Runs still going: reports whose result is 1.
    SInt32 CountTransfers() const;
    // The return id of a running report, -1 for none (the newest running).
    SInt16 GetRunningReturnID() const;

    // The store's news for the pairing.
    void AddReport(CFDictionaryRef report);
    void AddAction(CFDictionaryRef report, CFDictionaryRef action);
    void ReportChanged(CFDictionaryRef report);

    // What the pane shows, to be restored with the window: {"URL": the
    // pairing's URL, "local": an alias of its local folder}, each present
    // when the pane has it. The caller releases it.
    CFDictionaryRef CopyUserState() const;
    // Takes the pairing of a saved state (one that is not valid leaves the
    // pane without one) and lists its reports again.
    void RestoreUserState(CFDictionaryRef state);

    // The line the item shows (nil for none).
    static MirrorReportItem* LineOf(QTreeWidgetItem* item);

private:
    QTreeWidgetItem* FindContainer(CFDictionaryRef report) const;
    QTreeWidgetItem* FindSummary(QTreeWidgetItem* reportItem) const;
    QTreeWidgetItem* AddLine(QTreeWidgetItem* parent, MirrorReportItem* line);
    void ContainerOpened(QTreeWidgetItem* reportItem);
    void ContainerClosed(QTreeWidgetItem* reportItem);
    void Refresh(QTreeWidgetItem* item) const;
    void RefreshStatusColumn();
    void UpdateActivity();
    void SetPairing(const SafeString& url, const FileSpec& local);
    void StartListening();
    void Fill();

    QTreeWidget* list_ = nullptr;
    String2502 url_;
    FileSpec local_{};
    QString title_;
    Boolean hasPairing_ = false;
    UInt32 listenerID_ = 0;
    SInt32 arrowsClient_ = -1;
};
