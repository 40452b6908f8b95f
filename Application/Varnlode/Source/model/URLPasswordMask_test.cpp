// URL texts shown with their password masked, whatever else they hold.
#include "model/URLPasswordMask.h"

#include <gtest/gtest.h>

namespace {

TEST(URLPasswordMask, OnlyThePasswordOfTheUserInformationIsMasked) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"ftp://user:secret@127.0.0.1:2121/pub/a.txt", "ftp://user:*****@127.0.0.1:2121/pub/a.txt"},
        // A password may hold "@" and ":"; the user information ends at the
        // last "@" before the path.
        {"sftp://me:p@ss:w@host/~/x", "sftp://me:*****@host/~/x"},
        {"fDN ftps://u:pw@h/x?y=1#z", "fDN ftps://u:*****@h/x?y=1#z"},
        {"https://u:pw@h?q", "https://u:*****@h?q"},
        // Nothing to hide: no password, an empty one, an "@" only in the
        // path or the query, no authority at all.
        {"ftp://user@host/a", "ftp://user@host/a"},
        {"ftp://user:@host/a", "ftp://user:@host/a"},
        {"http://host/a@b:c", "http://host/a@b:c"},
        {"http://host?to=a:b@c", "http://host?to=a:b@c"},
        {"javascript:alert('a:b@c')", "javascript:alert('a:b@c')"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskURLPassword(c.text), c.shown) << c.text;
}

} // namespace
