/*
 * Turns the links found on downloaded pages into a queue of paths still to fetch. AddLinks filters
 * by protocol and host and hands each survivor to Add, which cuts off the base, drops repeats by
 * normalised path and appends the rest. Path text and depth sit in two parallel lists, so an index
 * into one is valid for the other, and Next reads both forward without removing anything. Init
 * must succeed first; until then Add and Next return errors.
 */
#include "transfers/HTTPPathListObject.h"

#include "core/MyStringUtils.h"
#include "model/FileInfoCollection.h"
#include "model/ProtocolKinds.h"
#include "model/URLPaths.h"

#include <strings.h>

std::string NormalisedPagePath(const SafeString& path) {
    String2502 copy(path);
    StripURLQuery(copy);
    std::string text = copy.Str();
    static constexpr std::string_view kIndex = "/index.html";
    // "/a/index.html" has 13 characters and the suffix 11, so erasing from 3 leaves "/a/". The
    // slash in the suffix keeps "/myindex.html" whole.
    if (text.size() >= kIndex.size() && text.compare(text.size() - kIndex.size(), kIndex.size(), kIndex) == 0)
        text.erase(text.size() - kIndex.size() + 1);
    return text;
}

OSStatus HTTPPathListObject::Init(UInt32 capacity) {
    Destroy();
    capacity_ = capacity;
    return InitStringList(paths_);
}

void HTTPPathListObject::Destroy() {
    if (paths_ != nullptr)
        DisposeStringList(paths_);
    paths_ = nullptr;
    next_ = 0;
    taken_ = 0;
    overflowed_ = false;
    depths_.clear();
    seen_.clear();
}

OSStatus HTTPPathListObject::Add(const SafeString& path, const SafeString& base, SInt32 depth) {
    if (paths_ == nullptr)
        return paramErr;
    String2502 prefix(base);
    prefix.Append("/");
    // The slash stops base "/docs" from matching "/docsx/d.html"; the length test rejects a prefix
    // that did not take the slash whole.
    if (prefix.length != base.length + 1 || !BeginsWith(path, prefix, true))
        return noErr;
    String2502 kept;
    // Cutting at the base length, not the prefix length, keeps the leading slash: "/docs/a.html"
    // becomes "/a.html".
    kept.Assign(path.View().substr(size_t(base.length)));
    if (seen_.count(NormalisedPagePath(kept)) != 0)
        return noErr;
    // Checked after the duplicate test, so a repeated link to a full list does not count as
    // overflow.
    if (Count() >= capacity_) {
        overflowed_ = true;
        return noErr;
    }
    seen_.insert(NormalisedPagePath(kept));
    const OSStatus err = StringListAppend(paths_, kept);
    // A depth is stored only for an appended path; otherwise Next would pair later paths with the
    // wrong depths.
    if (err == noErr)
        depths_.push_back(depth);
    return err;
}

OSStatus HTTPPathListObject::AddLinks(FileInfoCollection* links, const std::vector<std::string>& hosts,
                                      const SafeString& base, SInt32 depth) {
    if (links == nullptr)
        return noErr;
    OSStatus first = noErr;
    FileInfo info;
    for (SInt32 i = 1; i <= links->Count(); ++i) {
        links->GetFileInfo(i, info);
        if (info.protocol != kProtocolHTTP && info.protocol != kProtocolHTTPS)
            continue;
        bool onSite = false;
        // Lengths must agree first, because strncasecmp over the site host's length alone would
        // accept any longer host that starts with it.
        for (const std::string& host : hosts)
            onSite = onSite || (host.size() == size_t(info.host.length) &&
                                strncasecmp(host.data(), reinterpret_cast<const char*>(info.host.Chars()),
                                            host.size()) == 0);
        if (!onSite)
            continue;
        const OSStatus err = Add(info.path, base, depth);
        if (first == noErr)
            first = err;
    }
    return first;
}

OSStatus HTTPPathListObject::Next(SafeString& path, SInt32& depth) {
    if (paths_ == nullptr || taken_ >= StringListCount(paths_))
        return -39;
    StringListNext(paths_, next_, path);
    depth = depths_[taken_++];
    return noErr;
}
