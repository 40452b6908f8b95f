// Per-host preference keys: scheme ":" host ":" user ":" path. An entry key
// stored in a per-host preference may hold "*" for its scheme, host or user,
// and "*" or nothing for its path, each matching anything. The main program
// hands these three procedures to the preference store.
#pragma once

#include "macbinary/SafeString.h"

// The host key of the URL in `text` (capacity 2502 expected), written over
// it; "DEFAULT" when the text is no URL. The password never appears.
void HostKeyFromURL(const SafeString& prefName, SafeString& text);
// Whether a key written by a script is well formed: every part that is not
// "*" must be a known scheme, a usable host name or a valid user name.
Boolean IsValidHostKey(const SafeString& prefName, const SafeString& key);
// Whether `entry` applies to `target`, and how specific it is: 0x40000 for a
// named scheme, 0x20000 each for a named host and user, plus the length of a
// named path (a prefix of the target's path). A malformed part writes debug
// lines naming the preference and is still scored.
Boolean MatchHostKey(const SafeString& prefName, const SafeString& target, const SafeString& entry,
                     UInt32& score);
