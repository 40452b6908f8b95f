// File converters: separate programs that turn one local file into another,
// "-D" decoding after a download, "-U" encoding before an upload. The host
// preference "FileConverter" names a chain of them, separated by ",": a
// reference beginning with "/" or "~" is a path, any other a name looked up
// in the user's converters folder, then in the bundle's "FileConverters"
// folder (Tollbinder, the MacBinary converter, ships there).
//
// A converter runs as: its path, the mode, the source, the destination; its
// standard output and error go to the transcript, line by line ("File
// Converter: " and at most 201 characters a line). Exit status 0 is success.
#pragma once

#include "core/ItemReferences.h"

#include <vector>

enum : OSStatus { kConverterFailedErr = -976029 };

// 1 goes on; anything else stops the converter and becomes its status.
using ConverterContinueProc = OSStatus (*)(void* reference);

// The converters the host's preference names, in chain order: 0 with at
// least one; -128 for an empty preference; the lookup's status (with a
// transcript line) for the first reference that is not found.
OSStatus FindFileConvertersForHost(const SafeString& url, std::vector<FileSpec>& converters);
// Runs one converter over existing source and destination files and waits
// for it, asking `proceed` on every pass; 0, -976029 for a program that
// ended abnormally, with a non-zero status or could not be started, or the
// continue procedure's answer (the child is then ended).
OSStatus RunFileConverter(const FileSpec& converter, Boolean encode, const FileSpec& source,
                          const FileSpec& destination, ConverterContinueProc proceed, void* reference);
// A new empty file of the source's name in a fresh folder of its own in
// the temporary folder; remembered until discarded.
OSStatus MakeConverterTempFile(FileSpec& temporary, const FileSpec& source);
// Deletes such a file and its folder; a file not made here is left alone.
void DiscardConverterTempFile(const FileSpec& temporary);
