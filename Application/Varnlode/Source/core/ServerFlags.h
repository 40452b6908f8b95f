// Server flags: yes/no facts learnt about a server while the program runs
// (say, that it refuses a command), which every later connection to the same
// server in this run must honour. A flag is named by the server (host and
// port, 21 when none is given) and a short text of the caller's; flags live in
// memory only. Also the fill colour of the bars and button backgrounds.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGContext.h"
#include "macbinary/SafeString.h"

// "name:port:text", cut to 255 bytes.
void MakeServerFlagKey(const SafeString& host, const SafeString& text, SafeString& key);

Boolean IsServerFlagSet(const SafeString& host, const SafeString& text);
void SetServerFlag(const SafeString& host, const SafeString& text, Boolean set);

// The store exists from its start-up procedure (module code -58) to its
// shutdown; modules that use flags register after this one.
void RegisterServerFlagsStartup();
OSStatus ServerFlagsStartup(SInt32& moduleCode);
void ServerFlagsShutdown();

// Active windows paint a light blue-grey, inactive ones a plain light grey.
// The fill is set through the window system's procedure, which the toolkit
// installs when its library is loaded so that the core services load no GUI
// library; until then there is no context to paint and the call does nothing.
void SetBackgroundFillColor(Boolean active, CGContextRef context);
void InstallBackgroundFillProcedure(decltype(&::CGContextSetRGBFillColor) setFillColor);
