/*
 * Joins a request's path to its base folder after dropping a repeat of that folder, and writes the
 * caller's path only once the whole result is known to fit.
 */
#include "protocols/engine/RemotePaths.h"

#include "model/URLPaths.h"

Boolean ResolveRemotePath(const SafeString& base, SafeString& path) {
    const std::string_view home = base.View();
    String2502 relative(path);
    if (home.size() > 1 && home.front() == '/' && (path.View().empty() || path.View().front() != '/')) {
        String2502 slashed("/");
        if (size_t(path.length) + 1 > slashed.capacity)
            return false;
        slashed.Append(path.View());
        String2502 prefix(home);
        prefix.Append('/');
        const std::string_view text = slashed.View();
        // With base "/home/ann", "home/ann/docs/a.txt" shrinks to "docs/a.txt", while
        // "home/annex/x" does not begin with "/home/ann/" once slashed and stays whole.
        if (text.substr(0, prefix.View().size()) == prefix.View())
            relative.Assign(text.substr(prefix.View().size()));
        else if (text == home)
            relative.Assign(std::string_view());
    }
    String2502 joined;
    if (!JoinPath(base, relative, true, joined) || size_t(joined.length) > path.capacity)
        return false;
    path.Assign(joined.View());
    return true;
}
