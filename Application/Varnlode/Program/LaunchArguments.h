// What the program is started with: the URLs and files of its command line
// (the desktop starts it as "Varnlode %U"), and the Apple Events that carry
// them to the program that takes them, this one or the one already running:
// 'GURL' for each URL, one 'odoc' with the files.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <string>
#include <vector>

struct LaunchArguments {
    // URL texts, each as given; also those refused here (which `refused`
    // names), so that the program that takes them keeps the refusal in its
    // transcript.
    std::vector<std::string> urls;
    std::vector<std::string> files;   // absolute paths of existing items
    std::vector<std::string> refused; // "<argument>: <why>", one for each taken for neither
    // "--droplet URL FILE...": the files a droplet was given, for the URL.
    std::string dropletURL;
    std::vector<std::string> dropletFiles; // absolute paths of existing files and folders
    // "--service NAME ITEM...": a service's name and its items (texts for
    // the URL service, absolute paths of existing items for the others).
    std::string serviceName;
    std::vector<std::string> serviceItems;
};

// A "file:" URL or a path (relative to the current folder) is a file; any
// other text that begins with a scheme is a URL. A URL is held to the rule
// by which the program takes URLs from other programs (GetURLRefusal); a
// file must exist. After
// "--droplet" the next argument is the droplet's URL and every later one a
// file or folder it was given (a FIFO, a device or a socket is refused).
// After "--service" the next argument names one of the four services and
// every later one is its item.
LaunchArguments ReadLaunchArguments(const std::vector<std::string>& arguments);

// 'GURL' with the text as its direct object, and 'odoc' with a list of the
// files' URLs, for the address.
OSStatus MakeGetURLEvent(const AEAddressDesc& target, const std::string& url, AppleEvent& event);
OSStatus MakeOpenDocumentsEvent(const AEAddressDesc& target, const std::vector<std::string>& files,
                                AppleEvent& event);
