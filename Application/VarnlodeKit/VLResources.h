// Private to VarnlodeKit: the text of a CF string, and where the main
// bundle keeps a resource.
#pragma once

#include "CoreFoundation/CFString.h"

#include <string>

// The string's UTF-8 bytes; "" for nil.
std::string VLUtf8(CFStringRef text);
// The path of the main bundle's resource of that name as it is, else with
// ".pdf", ".svg" or ".png" added; "" when there is none or the name holds a
// "/".
std::string VLResourcePath(const std::string& name);
