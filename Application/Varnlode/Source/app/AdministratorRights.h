// Administrator rights: named actions of the system's policy (polkit),
// asked for through pkcheck on behalf of this process, with the user asked
// for a password when the policy says so. Defining a right is the work of
// an administrator installing its policy file: the program defines none,
// and never one that any process may take. No name from outside reaches a
// command line unchecked: a right's name is an action id of lower-case
// letters, digits, "." and "-". Main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

inline constexpr SInt32 kAuthorizationModule = -7;

// Whether the name is an action id polkit accepts.
Boolean IsValidRightName(const SafeString& name);
// 0 when the policy grants the right to this process (asking the user when
// it says so). Without polkit's tools: 0 when undefined rights are
// tolerated, else errAuthorizationDenied. A right the policy does not
// define: 0 when tolerated. Refused: errAuthorizationDenied; the password
// dialog dismissed: errAuthorizationCanceled; paramErr for a bad name.
OSStatus AcquireRight(const SafeString& name, Boolean tolerateUndefined);
// 0 when the policy defines the right; errAuthorizationDenied when it does
// not (nothing is defined in its place) or polkit's tools are missing;
// paramErr for a bad name.
OSStatus EnsureRightDefined(const SafeString& name);

OSStatus AuthorizationStartup(SInt32& component);
void AuthorizationShutdown();
void RegisterAuthorizationStartup();
