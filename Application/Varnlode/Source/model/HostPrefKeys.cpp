#include "model/HostPrefKeys.h"

#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

namespace {

struct KeyParts {
    String2502 scheme, host, user, path;
};

void SplitKey(const SafeString& key, KeyParts& parts) {
    String2502 rest;
    SplitAtFirstChar(key, ':', parts.scheme, rest);
    SplitAtFirstChar(rest, ':', parts.host, rest);
    SplitAtFirstChar(rest, ':', parts.user, parts.path);
}

void LogBadPart(SInt32 message, const SafeString& part, const SafeString& prefName, const SafeString& entry) {
    String255 line;
    ReplaceParameters2(line, GetTable128String(message), part, prefName);
    DebugLogLine(line);
    DebugLogLine(entry);
}

} // namespace

void HostKeyFromURL(const SafeString&, SafeString& text) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(text, protocol, action, host, path, user, password)) {
        text.Assign("DEFAULT");
        return;
    }
    String2502 url, scheme, rest;
    BuildURL(url, protocol, action, host, path, user, String255(), kURLPlaceholderMode);
    StripURLCode(url);
    SplitAtFirstChar(url, ':', scheme, rest);
    text.Assign(scheme);
    text.Append(':');
    text.Append(host);
    text.Append(':');
    text.Append(user);
    text.Append(':');
    text.Append(path);
}

Boolean IsValidHostKey(const SafeString&, const SafeString& key) {
    KeyParts parts;
    SplitKey(key, parts);
    if (!(parts.scheme == "*") && !IsKnownSchemeName(parts.scheme))
        return false;
    if (!(parts.host == "*") && !IsValidHostName(parts.host))
        return false;
    if (!(parts.user == "*") && !IsValidUserName(parts.user))
        return false;
    return true;
}

Boolean MatchHostKey(const SafeString& prefName, const SafeString& target, const SafeString& entry,
                     UInt32& score) {
    KeyParts want, have;
    SplitKey(target, want);
    SplitKey(entry, have);
    score = 0;
    Boolean matches = true;
    if (!(have.scheme == "*")) {
        score += 0x40000;
        matches = matches && have.scheme == want.scheme;
        if (!IsKnownSchemeName(have.scheme))
            LogBadPart(56, have.scheme, prefName, entry);
    }
    if (!(have.host == "*")) {
        score += 0x20000;
        matches = matches && have.host == want.host;
        if (!IsValidHostName(have.host))
            LogBadPart(57, have.host, prefName, entry);
    }
    if (!(have.user == "*")) {
        score += 0x20000;
        matches = matches && have.user == want.user;
        if (!IsValidUserName(have.user))
            LogBadPart(58, have.user, prefName, entry);
    }
    if (have.path.Empty() || have.path == "*")
        return matches;
    for (unsigned char c : have.path.View())
        score += (c & 0xC0) != 0x80 ? 1 : 0; // characters, not bytes
    return matches && BeginsWith(want.path, have.path, true);
}
