#include "protocols/engine/RemotePaths.h"

#include "model/URLPaths.h"

void ResolveRemotePath(const SafeString& base, SafeString& path) {
    const std::string_view home = base.View();
    if (home.size() > 1 && home.front() == '/' && (path.View().empty() || path.View().front() != '/')) {
        String2502 slashed("/");
        slashed.Append(path.View());
        String2502 prefix(home);
        prefix.Append('/');
        const std::string_view text = slashed.View();
        if (text.substr(0, prefix.View().size()) == prefix.View())
            path.Assign(text.substr(prefix.View().size()));
        else if (text == home)
            path.Assign(std::string_view());
    }
    String2502 joined;
    JoinPath(base, path, true, joined);
    path.Assign(joined.View());
}
