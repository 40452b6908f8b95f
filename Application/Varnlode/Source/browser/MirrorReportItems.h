// The lines of the mirror reports pane. Each line holds one dictionary of
// the report store (transfers/MirrorReports.h), retained for its lifetime,
// and answers what the pane's list shows of it:
//   - a report line (MirrorReportContainer): one mirror run, its date
//     ("(Dry Run)" after it for a dry run) and an icon of how it stands
//     (the busy frame while it runs, the program's merged icon once it
//     completed, the caution icon after an error);
//   - an action line (MirrorReportItem): one change the run made, or left
//     alone on purpose, with its reason and the changed item's remote path;
//   - a summary line (MirrorReportSummary): how the run ended, last among
//     its report's children, with the note of deletions it held back.
// The store may go on changing a report (actions, result): a line shows
// what the dictionary holds at the moment it is asked. An action line is
// made from an action the store keeps on disk, in its own small dictionary
// (CreateMirrorReportAction).
//
// Values of another type than expected count as absent: no text, no icon,
// a false answer. Main thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/Icons.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "model/BookmarkRecord.h"

#include <string>

#include "AppleEvents/AppleEvents.h"

// The list's columns.
enum : UInt32 {
    kMirrorReportIconAndTextProperty = 1024,
    kMirrorReportReasonProperty = 1025,
    kMirrorReportPathProperty = 1026,
};

// The summary's index: after every action line.
inline constexpr SInt32 kMirrorReportSummaryIndex = 2147483647;

// What a line gives for one column: the text, and for the first column an
// icon acquired for the caller (nil for none), who releases it.
struct MirrorReportItemData {
    IconRef icon = nullptr;
    std::string text;
};

class MirrorReportItem {
public:
    MirrorReportItem(MirrorReportItem* parent, CFDictionaryRef dictionary, SInt32 index);
    virtual ~MirrorReportItem();
    MirrorReportItem(const MirrorReportItem&) = delete;
    MirrorReportItem& operator=(const MirrorReportItem&) = delete;

    // The column's data; other properties leave `data` alone.
    void GetItemData(UInt32 property, const SafeString& url, MirrorReportItemData& data) const;
    // True when this line sorts before the other, whatever the column.
    virtual Boolean Compare(const MirrorReportItem& other, UInt32 property) const;
    virtual Boolean IsContainer() const { return false; }
    MirrorReportItem* GetParent() const { return parent_; }
    SInt32 Index() const { return index_; }
    CFDictionaryRef GetDictionary() const { return dictionary_; }

    virtual void GetIconAndText(IconRef& icon, SafeString& text) const;
    virtual void GetReasonText(SafeString& text) const;
    // The changed item's remote path: the partial path appended to the
    // pane's URL, escapes decoded; empty for report and summary lines.
    void GetPathText(const SafeString& url, SafeString& text) const;
    void GetNameForTab(SafeString& name) const;
    // The find: the text, lower-cased, within the first column's text, the
    // reason or the path, each lower-cased.
    Boolean MatchesText(const SafeString& url, const SafeString& text) const;
    Boolean HasBookmark(const SafeString&, const FileSpec&) const { return true; }
    // An action line's bookmark lists its folder (a partial path that is
    // empty or ends with "/") or downloads its file; the others' is the
    // pairing itself. The caller owns the record; false when none was made.
    Boolean CopyBookmark(const SafeString& url, const FileSpec& local, BookmarkRecord& bookmark) const;
    // A URL record of the line's bookmark (title and URL), for scripting.
    Boolean MakeAEDesc(const SafeString& url, const FileSpec& local, AEDesc& descriptor) const;
    // What revealing the line shows: an action line's local counterpart
    // (the local folder itself when that cannot be made), else the local
    // folder.
    void GetRevealTarget(const FileSpec& local, FileSpec& target) const;

protected:
    MirrorReportItem* parent_;
    CFDictionaryRef dictionary_;
    SInt32 index_;
};

class MirrorReportContainer : public MirrorReportItem {
public:
    MirrorReportContainer(CFDictionaryRef report) : MirrorReportItem(nullptr, report, 0) {}
    // By the reports' dates; neither sorts first when one has no date.
    Boolean Compare(const MirrorReportItem& other, UInt32 property) const override;
    Boolean IsContainer() const override { return true; }
    void GetIconAndText(IconRef& icon, SafeString& text) const override;
    void GetReasonText(SafeString& text) const override;
};

class MirrorReportSummary : public MirrorReportItem {
public:
    MirrorReportSummary(MirrorReportItem* parent, CFDictionaryRef report)
        : MirrorReportItem(parent, report, kMirrorReportSummaryIndex) {}
    void GetIconAndText(IconRef& icon, SafeString& text) const override;
    // The note of the deletions the run held back, when it has one.
    void GetReasonText(SafeString& text) const override;
};

// The bundle's translation of one of the pane's texts (the text itself is
// the key), the text itself without one.
std::string MirrorReportLocalizedText(const char* text);

// How a run ended, as its summary line says it: "..." while it runs
// (result 1), how many changes a completed run made (result 0), else why
// it was aborted.
std::string MirrorReportSummaryText(SInt32 result, SInt32 changes);
