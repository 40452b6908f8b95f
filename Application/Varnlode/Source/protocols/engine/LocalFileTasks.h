// The local side of a transfer: a preemptive task that writes what arrives
// into a local file (the consumer of a download) or reads a local file into
// the channel (the producer of an upload), converting line endings in text
// mode, so that disk waits never block the session's cooperative thread.
//
// The writer opens only the file the session prepared (it must exist; it is
// not created or truncated on opening) and holds an exclusive lock on it:
// a file another writer holds fails the open at once, and no task starts.
// A caller that made the file relative to its folder's descriptor offers the
// file's descriptor: the writer then opens the file anew through that
// descriptor and never resolves the file's path again, so a symbolic link planted on the
// way to the file since it was made cannot redirect the bytes.
#pragma once

#include "core/ItemReferences.h"
#include "model/TransferModeSetting.h"
#include "protocols/engine/TransferChannel.h"

// `known` (may be nil) is the file's reference as a step before made it:
// the file is opened at its path without finding it by its name again, or
// by its name when the reference no longer leads to it.
// With `keepAtEnd`, a writer that wrote the whole stream keeps a descriptor
// of the file open, still holding the file's lock, for TakeWrittenFile.
OSStatus LocalFileOpen(TransferChannel* channel, const FileSpec& file, int openFlags,
                       ChannelEndpoint& endpoint, ChannelTaskEntry entry, const FSRef* known = nullptr,
                       bool keepAtEnd = false);
OSStatus LocalFileOpenForDownload(TransferChannel* channel, const FileSpec& file,
                                  const FSRef* known = nullptr, bool keepAtEnd = false);
// The descriptor the ended writer kept when it wrote the whole stream (it
// becomes the caller's, to close), or -1; one kept by a writer that did not
// finish is closed. Until it is taken, or the channel is disposed of, the
// file stays locked: nothing else of this process can lock it meanwhile.
int TakeWrittenFile(TransferChannel* channel);
// While a download's writer holds the file's lock (`writerLocks`), a change
// of the file's sidecar can go only through the descriptor it keeps for the
// session, returned here (-1: none yet, or the writer keeps none). It stays
// valid until TakeWrittenFile or the channel's disposal, both the session's.
int WriterLockDescriptor(TransferChannel* channel, Boolean& writerLocks);
// The descriptor stays the caller's; it must stay open until withdrawn. An
// offer for the same file replaces the one before.
void OfferDownloadDescriptor(const FileSpec& file, int descriptor);
void WithdrawDownloadDescriptor(const FileSpec& file);
// Whether a descriptor is on offer for the file: a file made fresh for its
// download, of no partial type, which nothing is resumed into.
Boolean IsDownloadDescriptorOffered(const FileSpec& file);
OSStatus LocalFileOpenForUpload(TransferChannel* channel, const FileSpec& file);
// A producer that ends the stream at once (creates an empty remote file).
OSStatus StartEmptySource(TransferChannel* channel);

OSStatus LocalFileWriteTask(void* channel);
OSStatus LocalFileReadTask(void* channel);
OSStatus EmptySourceTask(void* channel);
