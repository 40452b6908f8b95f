// Inside each folder step: the folder's local and remote entries walked
// together in name order, each matched with what the cache recorded at the
// end of the previous run, decided by the mirror's direction, reported and
// handed to its action. The cache is read in the same forward pass.
#include "CoreFoundation/CFString.h"
#include "core/MyDiagnostics.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "core/MyNumerics.h"
#include "core/StringTables.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "transfers/MirrorReports.h"
#include "transfers/MirrorRun.h"

#include <cmath>
#include <ctime>

namespace {

constexpr SInt32 kDetailLabelsTable = 340;
constexpr SInt32 kDebugTemplatesTable = 341;
constexpr SInt32 kReasonTextsTable = 342;
constexpr double kOldCacheTolerance = 172800; // two days either way

double RoundSeconds(double d) {
    return std::round(d);
}

// Whether the date falls on a local midnight: a listing that gives only a
// date.
Boolean IsLocalMidnight(double absolute) {
    // Dates count seconds from the start of 2001 in UTC. Adding 978307200 moves them to the 1970
    // epoch that localtime_r expects, and LocalMidnightOf takes it off again.
    const time_t t = time_t(absolute + 978307200.0);
    tm fields{};
    localtime_r(&t, &fields);
    return fields.tm_hour == 0 && fields.tm_min == 0 && fields.tm_sec == 0;
}

double LocalMidnightOf(double absolute) {
    const time_t t = time_t(absolute + 978307200.0);
    tm fields{};
    localtime_r(&t, &fields);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    // With -1 mktime works out for itself whether daylight time holds at midnight. On a day the
    // clocks change, the flag filled in for the later hour could put the result an hour off.
    fields.tm_isdst = -1;
    return double(mktime(&fields)) - 978307200.0;
}

std::string FormatDate(double d) {
    return GetDateString(d, kCFDateFormatterShortStyle, kCFDateFormatterLongStyle).Str();
}

// A negative detail stands for none and gives empty text, which is why the entry loop starts its
// details at -1. The cut to 255 bytes fits the String255 that the caller makes of the result.
std::string FormatDetail(SInt32 detail, const std::string& text) {
    if (detail < 0)
        return {};
    std::string s = "(" + GetTableString(kDetailLabelsTable, detail + 1).Str() + text + ")";
    return s.substr(0, 255);
}

} // namespace

String255 MirrorReasonText(SInt32 reason) {
    return GetTableString(kReasonTextsTable, reason + 1);
}

// Names that differ only in ASCII case, such as "README.txt" and "readme.TXT", both give
// "readme.txt". Names with other characters take the slower way through CFString, which also evens
// out composed and decomposed accents.
std::string MirrorNameFoldKey(const SafeString& name) {
    Boolean ascii = true;
    for (SInt32 i = 0; i < name.length && ascii; ++i)
        ascii = name.Chars()[i] < 0x80;
    std::string key = name.Str();
    if (ascii) {
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return key;
    }
    CFStringRef text =
        CFStringCreateWithBytes(nullptr, name.Chars(), name.length, kCFStringEncodingUTF8, false);
    // Bytes that are not valid UTF-8 make no CFString. The key is then the name as it stands, so
    // it meets only a name of the same bytes.
    if (text == nullptr)
        return key;
    CFMutableStringRef folded = CFStringCreateMutableCopy(nullptr, 0, text);
    CFRelease(text);
    CFStringNormalize(folded, kCFStringNormalizationFormC);
    CFStringFold(folded, kCFCompareCaseInsensitive, nullptr);
    // Folding can leave text that is no longer composed, so it is normalised a second time;
    // otherwise equal names could end with different keys.
    CFStringNormalize(folded, kCFStringNormalizationFormC);
    String2502 bytes;
    CFStringToFileSystemString(folded, bytes);
    CFRelease(folded);
    return bytes.Str();
}

void MirrorRun::FindNameClashes() {
    // The keys come from the complete lists of both sides, so this has to run for a folder before
    // EntryLoop asks Clashes about its entries. Keys left from the folder before would report
    // clashes that do not exist.
    localKeys.clear();
    remoteKeys.clear();
    MirrorFileEntry e;
    for (SInt32 i = 1; i <= local.Count(); ++i) {
        local.GetEntry(i, e);
        localKeys.insert(MirrorNameFoldKey(e.name));
    }
    for (SInt32 i = 1; i <= remote.Count(); ++i) {
        remote.GetEntry(i, e);
        remoteKeys.insert(MirrorNameFoldKey(e.name));
    }
}

// An entry of one side only whose name meets a name of the other side once
// case and composition are set aside: the two may be one item under two
// spellings (a case-insensitive disk or server, a file system that
// decomposes), so neither is copied over the other or deleted.
Boolean MirrorRun::Clashes(const MirrorFileEntry& entry, Boolean isLocal) {
    // The lookup goes to the opposite side's keys, since an entry's own side always holds its own
    // key. It makes sense only for an entry without a partner of the same name.
    const auto& other = isLocal ? remoteKeys : localKeys;
    return other.count(MirrorNameFoldKey(entry.name)) != 0;
}

// True means that the action may go ahead; on false the caller must not touch the item. The cache
// is flushed before the report line is added, so an action stopped by a failed cache write is not
// reported as done.
Boolean MirrorRun::ReportMirrorAction(SInt32 action, SInt32 reason, SInt32 detail1, const std::string& text1,
                                      SInt32 detail2, const std::string& text2) {
    if (!LeaveConnectionForWorker())
        return false;
    const OSStatus written = fresh != nullptr ? fresh->Flush() : OSStatus(noErr);
    if (written != noErr) {
        // The entry loop runs on only while w.status is noErr or kItemInProgress, so an error
        // stored here ends the folder's walk too.
        KeepFirstError(w.status, written);
        return false;
    }
    AddMirrorReportAction(returnID, action, entryPartialPath, MirrorReasonText(reason));
    const String255 line = GetTableString(kDebugTemplatesTable, reason + 1);
    String2502 expanded;
    ReplaceParameters(expanded, line, entryName, String255(FormatDetail(detail1, text1)),
                      String255(FormatDetail(detail2, text2)));
    DebugLogLine(expanded);
    return true;
}

// --- The cache's read position --------------------------------------------------

namespace {

// Walk order of two relative folder paths, component by component, each
// decoded.
Boolean MirrorPathPrecedes(const SafeString& a, const SafeString& b) {
    String2502 restA(a), restB(b);
    SInt32 firstDifference = 0;
    // Both paths are taken apart until one runs out, because depth counts before names: "b"
    // precedes "a/c", being shallower. At equal depth the first differing component decides, so
    // "a/c" precedes "b/a". Equal paths do not precede each other.
    while (!restA.Empty() && !restB.Empty()) {
        String2502 ca, cb, afterA, afterB;
        SplitAtFirstChar(restA, '/', ca, afterA);
        SplitAtFirstChar(restB, '/', cb, afterB);
        // Decoding follows the split, so that an escaped slash within a name is not taken for a
        // separator.
        DecodePercentEscapes(ca, CharSet());
        DecodePercentEscapes(cb, CharSet());
        if (firstDifference == 0)
            firstDifference = CompareMirrorNames(ca, cb);
        restA = afterA;
        restB = afterB;
    }
    if (restA.Empty() && !restB.Empty())
        return true;
    if (restB.Empty() && !restA.Empty())
        return false;
    return firstDifference < 0;
}

} // namespace

void MirrorRun::SeekMirrorCacheFolder() {
    // The position only moves forward, past the sections of folders that come before this one.
    // Folders must therefore be visited in the order of MirrorPathPrecedes: a section once passed
    // cannot be found again. A section that belongs later stays as the current record for a later
    // call.
    while (current->record.kind == kMirrorRecordFolder &&
           MirrorPathPrecedes(current->record.path, relative)) {
        do {
            // A failed read sets the record's kind to the end of the cache, so the check after the
            // inner loop ends the outer one as well, and the folder counts as having no section.
            if (current->ReadNextRecord() != noErr)
                break;
        } while (current->record.kind != kMirrorRecordFolder && current->record.kind != kMirrorRecordEnd);
        if (current->record.kind == kMirrorRecordEnd)
            break;
    }
    // The current record is still the section's own folder record here, not yet its first entry.
    cacheHasSection = current->record.kind == kMirrorRecordFolder && current->record.path == relative;
}

void MirrorRun::NextMirrorCacheRecord() {
    if (!cacheHasSection)
        return;
    const OSStatus err = current->ReadNextRecord();
    cacheHasSection = err == noErr;
    KeepFirstError(w.status, err);
    if (cacheHasSection && current->record.kind == kMirrorRecordFolderEnd) {
        // The section end is stepped over at once, which leaves the record on the next folder
        // section or the cache's end, where SeekMirrorCacheFolder expects to start.
        KeepFirstError(w.status, current->ReadNextRecord());
        cacheHasSection = false;
    }
}

void MirrorRun::SeekMirrorCacheName(const SafeString& name) {
    // This relies on the records being in the same name order as the walk. With records a and c,
    // seeking b passes a and stops at c with inCache false; c stays current and is found when the
    // walk gets to it. Records passed over are not written to the new cache here.
    while (cacheHasSection && CompareMirrorNames(current->record.name, name) < 0)
        NextMirrorCacheRecord();
    inCache = cacheHasSection && current->record.name == name;
}

void MirrorRun::FinishMirrorCacheFolder() {
    // Asked once, so that the rest of the section is treated one way throughout. A run that goes
    // on reads past the remaining records without writing them, which brings the cache to the next
    // section.
    const Boolean stopping = ShouldStop();
    while (cacheHasSection) {
        // A stopping run keeps what it did not get to.
        if (stopping)
            fresh->record = current->record, fresh->WriteRecord();
        const OSStatus kept = w.status;
        NextMirrorCacheRecord();
        // While records are carried over, a read error must not change the status with which the
        // run stopped.
        if (stopping)
            w.status = kept;
    }
}

// --- Change tests -------------------------------------------------------------

Boolean MirrorRun::MirrorDatesMatch(double a, double b, Boolean isLocal) {
    // Here a is the recorded date and b the present one. A local date has to be equal to the
    // recorded one; the allowances below are for remote dates only.
    double lo = a, hi = a;
    if (!isLocal) {
        if (!current->exactDates) {
            // A recorded 1000000 accepts 827200 to 1172800.
            lo = a - kOldCacheTolerance;
            hi = a + kOldCacheTolerance;
        } else {
            const double ra = RoundSeconds(a), rb = RoundSeconds(b);
            // A listing that shows midnight is compared by day: a recorded 14:30 matches 00:00 of
            // the same day. This test comes before the allowance of one hour, so a recorded 23:00
            // does not match 00:00 of the next day, although they are 3600 seconds apart.
            if (IsLocalMidnight(rb))
                lo = hi = RoundSeconds(LocalMidnightOf(ra));
            else if (std::fabs(rb - ra) == 3600)
                lo = hi = rb;
            else
                lo = hi = a;
            return (lo <= rb && rb <= hi) || b == a;
        }
    }
    return (lo <= b && b <= hi) || b == a;
}

Boolean MirrorRun::MirrorItemMatchesCache(const MirrorFileEntry& entry, Boolean isLocal, SInt32& detail,
                                          std::string& text) {
    // Without a record for the name this detail stands and the item counts as changed. Otherwise
    // the first difference found, in the order date, size, second size, is the one reported, with
    // the recorded value before the present one, such as " 120:450".
    detail = kMirrorNotInCache;
    text.clear();
    if (!inCache)
        return false;
    const MirrorCacheRecord& r = current->record;
    if (!entry.isFolder && r.kind == kMirrorRecordFile) {
        const double date = isLocal ? r.localDate : r.remoteDate;
        const UInt64 size = isLocal ? r.localSize : r.remoteSize;
        const UInt64 third = isLocal ? r.localResourceSize : r.remoteSecond;
        if (!MirrorDatesMatch(date, entry.modified, isLocal)) {
            detail = kMirrorDateDiffers;
            text = " " + FormatDate(date) + ":" + FormatDate(entry.modified);
        } else if (size != entry.dataSize) {
            detail = kMirrorSizeDiffers;
            text = " " + std::to_string(size) + ":" + std::to_string(entry.dataSize);
        } else if (third != entry.resourceSize) {
            detail = kMirrorSecondSizeDiffers;
            text = " " + std::to_string(third) + ":" + std::to_string(entry.resourceSize);
        } else {
            detail = kMirrorUnchanged;
        }
    } else if (entry.isFolder && r.kind == kMirrorRecordSubfolder) {
        // A folder matches by name and kind alone; the record holds no date or size for it.
        detail = kMirrorUnchanged;
    } else {
        detail = kMirrorKindDiffers;
    }
    return detail == kMirrorUnchanged;
}

Boolean MirrorRun::MirrorSizesMatch(const MirrorFileEntry& l, const MirrorFileEntry& r, SInt32& detail,
                                    std::string& text) {
    text.clear();
    if (l.isFolder != r.isFolder) {
        detail = kMirrorKindDiffers;
        return false;
    }
    if (l.isFolder) {
        detail = kMirrorUnchanged;
        return true;
    }
    // This compares the two sides with each other, not with the cache, and by data size alone:
    // dates and second sizes play no part. EntryLoop therefore uses it only for names that have no
    // record.
    text = " " + std::to_string(l.dataSize) + ":" + std::to_string(r.dataSize);
    detail = l.dataSize == r.dataSize ? kMirrorUnchanged : kMirrorSizeDiffers;
    return detail == kMirrorUnchanged;
}

// --- The entry loop -------------------------------------------------------------

void MirrorRun::EntryLoop() {
    // These pointers show whatever entry each list stands on, so their contents change as soon as
    // Next is called at the end of a round.
    MirrorFileEntry* const l = &local.current;
    MirrorFileEntry* const r = &remote.current;
    while (w.status == noErr || w.status == kItemInProgress) {
        if (ShouldStop() || (local.atEnd && remote.atEnd))
            break;
        w.status = noErr;
        RefreshUploadedIfDue();
        Boolean hasLocal = !local.atEnd, hasRemote = !remote.atEnd;
        if (hasLocal && hasRemote) {
            // The lower name is handled alone and its partner waits. Local a, c and remote b, c
            // take three rounds: a as local only, b as remote only, then c as a pair.
            const SInt32 order = CompareMirrorNames(l->name, r->name);
            hasLocal = order <= 0;
            hasRemote = order >= 0;
        }
        localEntry = hasLocal ? l : nullptr;
        remoteEntry = hasRemote ? r : nullptr;
        entryName = hasLocal ? l->name : r->name;
        // This sets inCache for the entry, which the change tests and the last step of the round
        // depend on.
        SeekMirrorCacheName(entryName);
        JoinEncodedPathComponent(remoteFolder, entryName, entryRemotePath);
        JoinEncodedPathComponent(relative, entryName, entryPartialPath);
        if (!w.SetItemPath(entryRemotePath))
            break;
        // The local item's file spec (a look at the disk) is made only for
        // an entry that is acted on: a rerun that finds everything as it
        // was keeps thousands of entries and needs none.
        const auto localSpec = [&] {
            HFSUniStr255 uniName;
            StringToHFSUniStr(entryName, uniName);
            MakeFileSpecWithUniName(localFolder.volume, localFolderID, uniName, w.localFile);
        };

        const MirrorFileEntry& only = hasLocal ? *l : *r;
        SInt32 d1 = -1, d2 = -1;
        std::string t1, t2;
        if (hasLocal != hasRemote) {
            localSpec();
            if (hasLocal ? local.IsIgnoredByAttribute(*l) : only.excluded) {
                // left alone without a report
            } else if (Clashes(only, hasLocal)) {
                AddMirrorReportAction(returnID, kMirrorNameClash, entryPartialPath, MirrorReasonText(15));
                DebugLogLine("Mirror: " + entryName.Str() +
                             " meets a name of the other side that differs "
                             "only by case or composition; neither is touched");
            } else if (hasRemote) {
                switch (direction) {
                case MirrorDirection::kUpload:
                    QueueDeletion(false, r->isFolder, 1);
                    break;
                case MirrorDirection::kBoth:
                    // The item is missing locally. If it is as the last run left it, it was
                    // removed on the local side since, and the removal is passed on. If it is new
                    // or changed, it is fetched instead. The one-way directions decide without
                    // asking the cache.
                    if (MirrorItemMatchesCache(*r, false, d1, t1)) {
                        QueueDeletion(false, r->isFolder, 3);
                    } else {
                        if (ReportMirrorAction(kMirrorDownloaded, 4, d1, t1))
                            MirrorDownload();
                    }
                    break;
                case MirrorDirection::kDownload:
                    if (ReportMirrorAction(kMirrorDownloaded, 2))
                        MirrorDownload();
                    break;
                }
            } else {
                switch (direction) {
                case MirrorDirection::kUpload:
                    if (ReportMirrorAction(kMirrorUploaded, 5))
                        MirrorUpload();
                    break;
                case MirrorDirection::kBoth:
                    // The reverse case: an unchanged local item was removed on the remote side
                    // since, while a new or changed one is uploaded.
                    if (MirrorItemMatchesCache(*l, true, d1, t1)) {
                        QueueDeletion(true, l->isFolder, 7);
                    } else {
                        if (ReportMirrorAction(kMirrorUploaded, 8, d1, t1))
                            MirrorUpload();
                    }
                    break;
                case MirrorDirection::kDownload:
                    QueueDeletion(true, l->isFolder, 6);
                    break;
                }
            }
        } else if (!l->excluded && !r->excluded) {
            if (l->isFolder && r->isFolder) {
                // Two folders of one name are one folder: its contents are
                // compared when it is walked, it is never replaced whole.
                MirrorKeepUnchanged();
            } else {
                // Both tests are made even when the first fails, because the choices below need to
                // know which side changed and the reports use both details.
                const Boolean localSame = MirrorItemMatchesCache(*l, true, d1, t1);
                const Boolean remoteSame = MirrorItemMatchesCache(*r, false, d2, t2);
                Boolean unchanged = localSame && remoteSame;
                SInt32 sd = 0;
                std::string st;
                // A cache that holds no earlier state of the entry (a first
                // mirror, or the folders an unfinished first mirror did not
                // reach) takes equal sizes for being in step; a record, where
                // there is one, is what the entry is judged by.
                if (!unchanged && current->isNew && !inCache)
                    unchanged = MirrorSizesMatch(*l, *r, sd, st);
                if (!unchanged)
                    localSpec();
                // Only a file that would be acted on needs its ignore
                // attribute read: one kept as it was stays as it was.
                if (!unchanged && local.IsIgnoredByAttribute(*l)) {
                    // left alone without a report
                } else if (unchanged) {
                    MirrorKeepUnchanged();
                } else if (direction == MirrorDirection::kDownload) {
                    // The remote item replaces the local one whichever side changed; only the
                    // reason and its detail differ. An entry without a record fails the remote
                    // test and is fetched even at equal sizes, unless the cache is new.
                    const Boolean go = !remoteSame ? ReportMirrorAction(kMirrorDownloaded, 11, d2, t2)
                                                   : ReportMirrorAction(kMirrorDownloaded, 12, d1, t1);
                    if (go)
                        MirrorDownload();
                } else if (direction == MirrorDirection::kBoth) {
                    // If one side is as recorded, the change on the other side is copied over it,
                    // with no backups asked for.
                    if (localSame) {
                        if (ReportMirrorAction(kMirrorDownloaded, 11, d2, t2))
                            MirrorDownload();
                    } else if (remoteSame) {
                        if (ReportMirrorAction(kMirrorUploaded, 9, d1, t1))
                            MirrorUpload();
                    } else if (!inCache && MirrorSizesMatch(*l, *r, sd, st)) {
                        // Without a record neither side can match, so both look changed; equal
                        // sizes keep such a pair from being handled as a conflict.
                        MirrorKeepUnchanged();
                    } else if (r->modified >= l->modified) {
                        // Both sides changed, so the later date wins and the variant with backups
                        // is used. Equal dates go to the remote item: 5000 on both sides means a
                        // download.
                        if (ReportMirrorAction(kMirrorDownloaded, 14, d1, t1, d2, t2))
                            MirrorDownloadWithBackups();
                    } else {
                        if (ReportMirrorAction(kMirrorUploaded, 13, d1, t1, d2, t2))
                            MirrorUploadWithBackups();
                    }
                } else {
                    if (!inCache && MirrorSizesMatch(*l, *r, sd, st)) {
                        MirrorKeepUnchanged();
                    } else {
                        // The local item replaces the remote one in either case, even when only
                        // the remote one changed; the test merely picks the reason to report.
                        const Boolean go = !localSame ? ReportMirrorAction(kMirrorUploaded, 9, d1, t1)
                                                      : ReportMirrorAction(kMirrorUploaded, 10, d2, t2);
                        if (go)
                            MirrorUpload();
                    }
                }
            }
        }
        // Only the sides that took part in this round move on, and only after the action, which
        // works on the entries that localEntry and remoteEntry point to.
        if (hasRemote)
            remote.Next();
        if (hasLocal)
            local.Next();
        // A record that did not match belongs to a later name and must stay current.
        if (inCache)
            NextMirrorCacheRecord();
    }
}
