// The application's request for the user's attention: a question waits while
// the program is in the background (a password a transfer needs, an item
// that exists already). The desktop shows the request on the program's
// windows until the user brings the program to the front; a request made
// while the program is in front does nothing. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"

// True asks, false withdraws; a failure is reported (ReportFailure under
// "MyApplication.WantUsersAttention") and nothing else happens.
void WantUsersAttention(Boolean want);
