// HTTPPathListObject: the pages a site download still has to fetch, as
// paths relative to the site's base folder (each beginning with "/"), in
// the order their links were first seen, so the site is walked breadth
// first. Each path is listed once: "#...", "$..." and "?..." do not make
// another page, nor does "index.html" after a final "/". Each entry keeps
// its depth, the number of links followed from the first page to reach it.
//
// The links come from pages, which are outside input: a path outside the
// base folder, or a link to another host than the site's, is never listed,
// and no path is kept longer than a URL's path may be. Taken entries are not
// moved out: the list reads on from an offset.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/MyStringLists.h"
#include "macbinary/SafeString.h"

#include <string>
#include <unordered_set>
#include <vector>

class FileInfoCollection;

class HTTPPathListObject {
public:
    HTTPPathListObject() = default;
    ~HTTPPathListObject() { Destroy(); }
    HTTPPathListObject(const HTTPPathListObject&) = delete;
    HTTPPathListObject& operator=(const HTTPPathListObject&) = delete;

    // At most `capacity` paths are listed; a path past it is not, and
    // Overflowed tells.
    OSStatus Init(UInt32 capacity = 0xFFFFFFFF);
    void Destroy();
    // Lists the path below `base` (base + "/" must begin it, case-sensitive)
    // with its part after the base, unless a page of the same normalised
    // path is listed already; 0 also when nothing was added.
    OSStatus Add(const SafeString& path, const SafeString& base, SInt32 depth = 0);
    // Adds the path of every http or https link whose host is one of
    // `hosts` (compared ignoring case); the first error wins and the walk
    // goes on after errors.
    OSStatus AddLinks(FileInfoCollection* links, const std::vector<std::string>& hosts,
                      const SafeString& base, SInt32 depth);
    // The next listed path and its depth; -39 when none is left.
    OSStatus Next(SafeString& path, SInt32& depth);
    UInt32 Count() const { return UInt32(depths_.size()); }
    UInt32 Remaining() const { return Count() - taken_; }
    Boolean Overflowed() const { return overflowed_; }

private:
    StringList paths_ = nullptr;
    Size next_ = 0;
    UInt32 taken_ = 0;
    UInt32 capacity_ = 0;
    Boolean overflowed_ = false;
    std::vector<SInt32> depths_;
    std::unordered_set<std::string> seen_;
};

// The form of a page's path under which two links name the same page: cut at
// its first "#", then "$", then "?", and "index.html" removed after a final
// "/".
std::string NormalisedPagePath(const SafeString& path);
