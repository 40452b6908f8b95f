// A URL text as it may be shown or written anywhere: the password of its
// user information replaced by "*****", the mark the transcript shows for
// every secret, and the rest of the text as given (a URL the program does
// not parse, or would rebuild in another form, is still shown as typed).
// Header-only, so that varnlode-tool, which takes none of the program's
// libraries, shows URLs in the same way.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

inline constexpr std::string_view kMaskedSecret = "*****";

// The text after "scheme://" up to the first "/", "?" or "#" is the
// authority; its user information ends at the last "@" in it, and the
// password is what follows the first ":" there. A text without a password
// comes back unchanged.
inline std::string MaskURLPassword(std::string_view text) {
    const size_t scheme = text.find("://");
    if (scheme == std::string_view::npos)
        return std::string(text);
    const size_t start = scheme + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const size_t at = text.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::string(text);
    const size_t colon = text.substr(0, at).find(':', start);
    if (colon == std::string_view::npos || colon + 1 == at)
        return std::string(text);
    std::string masked(text.substr(0, colon + 1));
    masked += kMaskedSecret;
    masked += text.substr(at);
    return masked;
}
