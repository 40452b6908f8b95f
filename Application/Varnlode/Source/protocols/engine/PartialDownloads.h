// Partial-download files and their journal.
//
// A file that is being downloaded, or whose download stopped before its end,
// is a partial-download file: its creator is the program's own and its file
// type 'bzy0' to 'bzy9' ('Pel0' to 'Pel9' once stopped), the digit showing
// the progress. When the download stops, the data is followed by the resume
// record (ResumeInfo.h) from which it can continue: the file keeps its final
// name with the record at its end.
//
// While a download into such a file runs, a journal file in the program's
// own journal folder (under its folder of the XDG state home, never a shared
// one) holds the latest resume record and an alias of the partial file, so
// that the download can continue after a crash too. The registry keeps one
// entry per journal; start-up rebuilds it from the folder and deletes every
// journal that no longer leads to a partial file (and anything else found
// there).
//
// Everything runs on the main thread or on cooperative threads, one at a
// time: the registry takes no lock. A journal is written only by the session
// that opened it.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/ResumeInfo.h"

enum : OSStatus {
    kNotPartialDownloadErr = -43, // no partial-download file; journal already open; no journal
    kPartialDownloadBusyErr = -48,
    kInJournalFolderErr = -931, // a file inside the journal folder was to get a journal
};

inline constexpr OSType kVarnlodeCreator = 'Varn';
// The start-up component code of this unit.
inline constexpr SInt32 kPartialDownloadsComponentCode = -56;
// A download that stopped after no more than this many server bytes is not
// worth keeping.
inline constexpr SInt64 kKeepPartialDownloadAbove = 8192;

// 'bzy0' to 'bzy9' and 'Pel0' to 'Pel9'.
Boolean IsPartialFileType(OSType type);
// 'bzy' and the step's digit; 'bzy0' for a step outside 0 to 9.
OSType PartialFileType(SInt32 step);
// The type with its family replaced: 'bzy' (current) or 'Pel', its digit kept.
OSType PartialFileTypeWithPrefix(OSType type, Boolean current);
// The item exists, is a file, has the program's creator and a partial type.
Boolean IsPartialDownloadFile(const FileSpec& file);

// The external-editor unit tells whether a file is being edited; until it
// installs its test, no file is.
using EditedFileTest = Boolean (*)(const FileSpec& file);
void SetEditedFileTest(EditedFileTest test);
// Whether a journal entry leads to the file.
Boolean HasPartialDownloadEntry(const FileSpec& file);
// With a journal entry: whether its journal is open (a download runs into
// the file); without: whether the file is being edited.
Boolean IsPartialDownloadBusy(const FileSpec& file);

// The file whose record counts and the record: the file itself, or for a
// file inside the journal folder the journal of the entry whose alias leads
// to it. A file with a journal entry was being written when the program last
// ran it (crashed), so its tail is data, not a record: the journal's record
// counts. Otherwise the record at the end of the file. -43 for no partial
// download.
OSStatus LocatePartialDownload(const FileSpec& file, FileSpec& located, ResumeInfo& record);
// -48 when busy; else the URL, transfer mode and operation of the record.
OSStatus ReadPartialDownloadInfo(const FileSpec& file, FileSpec& located, SafeString& url,
                                 UInt8& transferMode, UInt8& operation);

// Opens the file's journal for reading and writing, making the journal (from
// the file's record) when there is none: 0, -43 when it is open already, or
// the error of making it. `journal` is 0 on failure. `record`, when given,
// gets the record the journal holds: a new journal's is the one it was just
// made with, not read back; a record that cannot be read gives its error
// with the journal left open. `partialFile`, when given, is the file's
// reference, which the caller has just found to be a partial download of
// this program (a file of its creator and a partial type) through that
// reference: a new journal is made from it without looking at the file's
// kind and type again, its alias of the file made from the reference, and from
// `fileRecord`, when given, as the record at the file's end (the caller knows
// the file unchanged since that record was written) without reading it.
OSStatus OpenPartialDownloadJournal(const FileSpec& file, FSIORefNum& journal, ResumeInfo* record = nullptr,
                                    const FSRef* partialFile = nullptr,
                                    const ResumeInfo* fileRecord = nullptr);
// The record at the start of the journal; -43 for reference 0.
OSStatus WriteJournalResumeInfo(FSIORefNum journal, const ResumeInfo& record);
OSStatus ReadJournalResumeInfo(FSIORefNum journal, ResumeInfo& record);
// The download finished: closes the journal and removes it with its entry.
// The variable becomes 0; nothing for 0 or a reference of no entry.
void ClosePartialFile(FSIORefNum& journal);
// The download stopped: the record goes right after the data it counts (the
// file is cut there), then the journal is closed as above. `end` is the data
// length plus 2760, `resourceLength` the record's. Nothing for 0.
void FinishPartialDownloadFile(FSIORefNum& journal, const FileSpec& file, const ResumeInfo& record,
                               SInt64& end, SInt64& resourceLength);
// After a transfer into the item failed or was cancelled: a partial file
// whose journal says more than 8192 server bytes came is finished and kept,
// every other partial file deleted; an empty folder is deleted; anything
// else is left alone.
void KeepOrDeletePartialDownload(const FileSpec& item);
// Removes the file's entry, if any, with its journal.
void ForgetPartialDownload(const FileSpec& file);
// ForgetPartialDownload, then the file itself.
void DeletePartialDownload(const FileSpec& file);

// Empties the registry and reads the journal folder again (see above).
OSStatus RebuildPartialDownloadRegistry();
UInt32 CountPartialDownloadJournals();
// The journal folder: the special folder 'ATmp', else 'ETmp' (string table
// 7700 places both in the program's own folders), made when missing.
OSStatus FindJournalFolder(FileSpec& folder);

// Start-up: clears the downloads' hold and their table of files in
// progress, finds the journal folder (its failure fails the start-up) and
// rebuilds the registry. Shutdown: rebuilds it (stale journals go), drops
// it and removes the journal folder when it is empty.
OSStatus PartialDownloadsStartup(SInt32& componentCode);
void PartialDownloadsShutdown();
void RegisterPartialDownloadsStartup();
