// A bookmark as the tray helper reads it: one dictionary of the main
// program's collection files ("Bookmarks.plist", "Bookmarks Bar.plist",
// "Net Disks.plist", "Bonjour.plist" in its support folder). The helper
// shares no code with the program: these files, the place URLs it opens
// and the program's identity are the whole contract, so only the keys
// below are read, and a value of the wrong type counts as absent.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class VLBookmark {
public:
    explicit VLBookmark(QVariantMap dictionary) : dictionary_(std::move(dictionary)) {}

    // The root dictionary of a property-list file; nothing when the file is
    // missing, unreadable or its root is no dictionary.
    static std::optional<VLBookmark> bookmarkWithContentsOfFile(const QString& path);

    // "URL" parsed as a URL; an empty URL when absent or unparsable.
    QUrl url() const;
    QString path() const;
    // The last component of the URL's path ("/" for the root); the host for
    // a URL without a path; a null text for no URL.
    static QString titleFromURL(const QUrl& url);
    // "Title", else the URL's title, else "Bookmark".
    QString title() const;
    // "Children" when it is an array (its dictionaries); nothing else.
    std::optional<QList<VLBookmark>> children() const;
    // The children ordered by title as a file manager orders names: digits
    // as numbers, case and accents second.
    std::optional<QList<VLBookmark>> sortedChildren() const;
    bool isBonjour() const;
    // The bookmark's component of a place URL's path: its encoded title, and
    // for the second and later children of one title in a folder ";" and
    // their place among them in stored order ("Twin;2"), as the program
    // tells them apart.
    QString placeComponent() const;
    qint64 netDiskStatus() const;

    // The name of the item's image: a resource's name ("Listing", "Upload",
    // ...), "folder", or "file:" and a path for a local item's own icon.
    // Empty when none of the choices is there.
    QString imageName() const;
    QIcon image() const;

private:
    QVariantMap dictionary_;
    QString placeComponent_;
};

// A title as one component of a place URL's path, percent-encoded as the
// program encodes titles when it looks the path up ("/" and ";" too).
QString PlacePathComponent(const QString& title);

// The folder of the helper's resources: $VARNLODE_RESOURCES, else the
// program's own beside the executable (share/varnlode/Resources).
QString HelperResourcesFolder();
// A resource image by name (its .svg); an empty icon when there is none.
QIcon HelperImage(const QString& name);
bool HasHelperImage(const QString& name);
// The icon a QString from imageName() stands for.
QIcon IconForImageName(const QString& name);
