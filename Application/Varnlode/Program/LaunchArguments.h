// What the program is started with: the URLs and files of its command line
// (the desktop starts it as "Varnlode %U"), and the Apple Events that carry
// them to the program that takes them, this one or the one already running:
// 'GURL' for each URL, one 'odoc' with the files.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <string>
#include <vector>

struct LaunchArguments {
    std::vector<std::string> urls;    // URL texts, each as given
    std::vector<std::string> files;   // absolute paths of existing items
    std::vector<std::string> refused; // "<argument>: <why>", one for each taken for neither
};

// A "file:" URL or a path (relative to the current folder) is a file; any
// other text that begins with a scheme is a URL. A URL must be one line of
// printable characters that fits a URL string; a file must exist.
LaunchArguments ReadLaunchArguments(const std::vector<std::string>& arguments);

// 'GURL' with the text as its direct object, and 'odoc' with a list of the
// files' URLs, for the address.
OSStatus MakeGetURLEvent(const AEAddressDesc& target, const std::string& url, AppleEvent& event);
OSStatus MakeOpenDocumentsEvent(const AEAddressDesc& target, const std::vector<std::string>& files,
                                AppleEvent& event);
