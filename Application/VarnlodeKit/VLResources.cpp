/*
 * Turns a CF string into a std::string, and finds a file in the main bundle by trying its name
 * with several endings.
 */
#include "VarnlodeKit/VLResources.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"

#include <algorithm>
#include <vector>

std::string VLUtf8(CFStringRef text) {
    std::string out;
    if (text == nullptr)
        return out;
    CFIndex length = CFStringGetLength(text);
    // The added byte is for the terminating zero, which the maximum size leaves out.
    CFIndex bytes = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(std::max<CFIndex>(bytes, 1)));
    if (CFStringGetCString(text, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        out = buffer.data();
    return out;
}

std::string VLResourcePath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return std::string();
    CFBundleRef bundle = CFBundleGetMainBundle();
    // The first hit wins: "icon" is tried as icon, icon.pdf, icon.svg and icon.png.
    for (const char* extension : {"", ".pdf", ".svg", ".png"}) {
        std::string file = name + extension;
        CFStringRef resource = CFStringCreateWithCString(nullptr, file.c_str(), kCFStringEncodingUTF8);
        if (resource == nullptr)
            continue;
        CFURLRef url = CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr);
        CFRelease(resource);
        if (url == nullptr)
            continue;
        UInt8 path[4096];
        bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
        CFRelease(url);
        // A path that does not fit the buffer counts as not found, and the next ending is tried.
        if (ok)
            return reinterpret_cast<const char*>(path);
    }
    return std::string();
}
