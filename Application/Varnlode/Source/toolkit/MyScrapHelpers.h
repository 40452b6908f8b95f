// The scrap as the windows use it: text put in both Unicode ('utxt') and
// 8-bit ('TEXT', the system encoding) form and read back as UTF-8, files read
// from a file URL, a file flavor or a pasted path, and the shared find scrap.
//
// Every text read into a string is cut at the string's capacity. Handles
// handed out are new and the caller's. Main thread (or the cooperative
// threads that share it) only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/Scrap.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyDragHelpers.h" // kBadFlavorFormatErr and the file flavors

// Clears the scrap and puts the flavor; a 'utxt' flavor also goes on as
// 'TEXT' in the system encoding ('?' for what it lacks) unless that
// conversion fails. The status is that of putting the flavor itself.
OSStatus PutScrapData(ScrapRef scrap, ScrapFlavorType flavor, Size size, const void* data);
// UTF-8 text converted to UTF-16 and put as 'utxt' (and so 'TEXT').
OSStatus PutScrapUTF8Handle(ScrapRef scrap, Handle text);
// As PutScrapUTF8Handle; when no handle can be made, the string's bytes go on
// as 'TEXT' alone.
OSStatus PutScrapString(ScrapRef scrap, const SafeString& text);
// The same on the clipboard; nothing when it cannot be had.
void PutClipboardUTF8Handle(Handle text);
void PutClipboardString(const SafeString& text);

// The scrap has 'TEXT' or 'utxt'.
Boolean ScrapHasText(ScrapRef scrap);
Boolean ClipboardHasText();

// A new locked handle with the flavor's data; nil and the error on failure.
OSStatus GetScrapFlavorHandle(ScrapRef scrap, ScrapFlavorType flavor, Handle& h);
// A new handle with the flavor's data, stored in h only on success.
OSStatus GetScrapFlavorAsHandle(ScrapRef scrap, ScrapFlavorType flavor, Handle& h);
// The text as a new UTF-8 handle: from 'utxt', else from 'TEXT' in the
// system encoding; nil and the error when there is none.
OSStatus GetScrapTextHandle(ScrapRef scrap, Handle& h);
OSStatus GetClipboardText(Handle& h);
// The text cut at the string's capacity; empty and the error when none.
OSStatus GetScrapString(ScrapRef scrap, SafeString& text);
// Resizes the caller's handle to the 'utxt' data, else to the 'TEXT' data
// decoded from the system encoding as UTF-16.
OSStatus GetScrapUnicodeText(ScrapRef scrap, Handle h);
// The item a scrap names: a 'furl' file URL, else an 'hfs ' file flavor,
// else the text read as a path. A malformed 'hfs ' gives
// kBadFlavorFormatErr.
OSStatus GetScrapFileSpec(ScrapRef scrap, FileSpec& spec);
// The find scrap, shared by every window of the program.
OSStatus GetFindScrap(ScrapRef& scrap);
