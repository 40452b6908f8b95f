// What a listing item hands over when it ends: the parsed entries with the
// listing's title and URL, to the sender's callback and then, unless the
// sender took the listing itself (its callback's data word 2), to a new
// listing window.
#pragma once

#include "macbinary/SafeString.h"

class FileInfoCollection;

// The detail of a listing's callback; valid during the call only (the
// worker destroys the collection afterwards, so a receiver copies it).
struct ListingDelivery {
    FileInfoCollection* entries;
    String255 title;
    String2502 progressURL;
    // A failed listing's server reply line (the words of its refusal), for
    // the failure text; empty otherwise.
    String255 serverReply{};
};

// The browser windows install the procedure that opens a new window with a
// listing; without one no window opens.
using ListingWindowHook = void (*)(const SafeString& title, const SafeString& url,
                                   FileInfoCollection* entries);
void SetListingWindowHook(ListingWindowHook hook);
// The browser windows also install the procedure that opens a window for a
// listing that failed where no window asked for it (a URL given on the
// command line or by another program): the window shows why.
using ListingFailureHook = void (*)(const SafeString& url, OSStatus status, const SafeString& serverReply);
void SetListingFailureHook(ListingFailureHook hook);
// Hands a listing to the hook: a new listing window; nothing without one.
void ShowListingInWindow(const SafeString& title, const SafeString& url, FileInfoCollection* entries);
