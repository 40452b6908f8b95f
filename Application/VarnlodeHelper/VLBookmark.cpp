/*
 * Reads a property-list file into Qt values and answers questions about one bookmark dictionary:
 * its URL, title, children, place component and image. Core Foundation objects live only inside
 * the loading and sorting functions; everything kept afterwards is a Qt copy. Lookups check the
 * stored type before using a value, mostly falling back to another key or a default. Children are
 * built anew on each call, and that is where equal titles get their numbered place components.
 * Images are chosen as a name first, which IconForImageName then turns into an icon.
 */
#include "VarnlodeHelper/VLBookmark.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// Collection files are small; a file past this is not one of them.
constexpr qint64 kMaxCollectionFileSize = 64 * 1024 * 1024;
// Deeper nesting than any bookmark folder tree is left out.
constexpr int kMaxDepth = 64;

// Both string types hold UTF-16 code units, so the text is copied unit by unit without conversion.
QString TextOf(CFStringRef string) {
    const CFIndex length = CFStringGetLength(string);
    std::vector<UniChar> chars(size_t(std::max<CFIndex>(length, 0)));
    if (length > 0)
        CFStringGetCharacters(string, CFRangeMake(0, length), chars.data());
    return QString(reinterpret_cast<const QChar*>(chars.data()), qsizetype(chars.size()));
}

// The property list as Qt values: strings, integers, doubles, booleans,
// arrays and dictionaries with text keys; anything else is left out.
QVariant ValueOf(CFTypeRef value, int depth) {
    // The root is depth 0 and each array or dictionary adds one, which bounds the recursion. A
    // value that is too deep or of an unsupported type becomes an invalid QVariant that still
    // takes its place in the list or map; readers that check typeId() then treat it as absent.
    if (value == nullptr || depth > kMaxDepth)
        return {};
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return TextOf(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID())
        return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        CFNumberRef number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double d = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &d);
            return d;
        }
        // Integers of whatever stored width come out as qint64, which is why netDiskStatus tests
        // for LongLong.
        SInt64 n = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &n);
        return qint64(n);
    }
    if (type == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(value);
        QVariantList list;
        for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i)
            list.append(ValueOf(CFArrayGetValueAtIndex(array, i), depth + 1));
        return list;
    }
    if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(value);
        const CFIndex n = CFDictionaryGetCount(dictionary);
        // Both arrays need room for the full count, as the call below fills them in parallel:
        // keys[i] belongs to values[i].
        std::vector<const void*> keys(size_t(std::max<CFIndex>(n, 0))), values(keys.size());
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        QVariantMap map;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != nullptr && CFGetTypeID(keys[i]) == CFStringGetTypeID())
                map.insert(TextOf(static_cast<CFStringRef>(keys[i])), ValueOf(values[i], depth + 1));
        return map;
    }
    return {};
}

// A place URL's path component: every byte but letters, digits and
// "+-.:_{|}~" as "%" and two upper-case hex digits, "/" and ";" included, as
// the program encodes a title when it looks a place URL's path up.
QString EncodedComponent(const QString& title) {
    static const QByteArray kept = "+-.:_{|}~";
    QString encoded;
    for (const char c : title.toUtf8()) {
        // Plain char may be signed. Without the cast a byte such as 0xC3 would turn negative and
        // not format as two hex digits.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || kept.contains(c))
            encoded += QLatin1Char(c);
        else
            encoded += QStringLiteral("%%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

// The comparison of names a file manager makes: digits as numbers, case,
// width and accents after the letters themselves, in the user's language.
constexpr CFStringCompareFlags kNameOrder = kCFCompareCaseInsensitive | kCFCompareNonliteral |
                                            kCFCompareLocalized | kCFCompareNumerically |
                                            kCFCompareWidthInsensitive | kCFCompareForcedOrdering;

} // namespace

QString PlacePathComponent(const QString& title) {
    return EncodedComponent(title);
}

std::optional<VLBookmark> VLBookmark::bookmarkWithContentsOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCollectionFileSize)
        return std::nullopt;
    // Asks for one byte more than the limit, so a file that grew after the size check is noticed
    // and refused rather than silently cut.
    const QByteArray bytes = file.read(kMaxCollectionFileSize + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxCollectionFileSize)
        return std::nullopt;
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size()));
    if (data == nullptr)
        return std::nullopt;
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (list == nullptr)
        return std::nullopt;
    // ValueOf copies everything into Qt types, so the list can be released right after. A root
    // that is no dictionary gives an invalid QVariant, which the type check below turns into
    // nullopt.
    const QVariant root = CFGetTypeID(list) == CFDictionaryGetTypeID() ? ValueOf(list, 0) : QVariant();
    CFRelease(list);
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return VLBookmark(root.toMap());
}

QUrl VLBookmark::url() const {
    const QVariant value = dictionary_.value(QStringLiteral("URL"));
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    // Strict parsing refuses malformed text instead of repairing it. Text without a scheme, such
    // as "server/folder", is refused as well, so callers need only test for an empty URL.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return {};
    return url;
}

QString VLBookmark::path() const {
    const QUrl u = url();
    return u.isEmpty() ? QString() : u.path();
}

QString VLBookmark::titleFromURL(const QUrl& url) {
    if (url.isEmpty())
        return {};
    QString path = url.path();
    if (path.isEmpty())
        return url.host().isEmpty() ? QString(QLatin1String("")) : url.host();
    if (path == QLatin1String("/"))
        return path;
    // Trailing slashes go first, or the last component would be empty: "/pub/files/" is cut to
    // "/pub/files" and gives "files".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString VLBookmark::title() const {
    const QVariant value = dictionary_.value(QStringLiteral("Title"));
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    const QString fromURL = titleFromURL(url());
    if (!fromURL.isNull())
        return fromURL;
    return QCoreApplication::translate("VarnlodeHelper", "Bookmark");
}

// Entries that are not dictionaries are skipped and take no number. The order is the stored one,
// which the numbering of equal titles depends on.
std::optional<QList<VLBookmark>> VLBookmark::children() const {
    const QVariant value = dictionary_.value(QStringLiteral("Children"));
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<VLBookmark> children;
    QHash<QString, int> seen;
    for (const QVariant& child : value.toList()) {
        if (child.typeId() != QMetaType::QVariantMap)
            continue;
        VLBookmark bookmark(child.toMap());
        bookmark.placeComponent_ = PlacePathComponent(bookmark.title());
        // Counts per encoded title: three children titled "Twin" get "Twin", "Twin;2" and
        // "Twin;3". A child really titled "Twin;2" cannot collide with the second, because its own
        // semicolon is encoded, giving "Twin%3B2".
        if (const int place = ++seen[bookmark.placeComponent_]; place > 1)
            bookmark.placeComponent_ += QStringLiteral(";%1").arg(place);
        children.append(std::move(bookmark));
    }
    return children;
}

std::optional<QList<VLBookmark>> VLBookmark::sortedChildren() const {
    // Place components are assigned here, before sorting, so the numbers follow the stored order
    // and not the displayed one.
    std::optional<QList<VLBookmark>> list = children();
    if (!list)
        return list;
    // Each key pairs an owned CFString with the child's index. Making the strings once spares a
    // conversion per comparison, and the index leads back to the bookmark after sorting.
    std::vector<std::pair<CFStringRef, qsizetype>> keys;
    for (qsizetype i = 0; i < list->size(); ++i) {
        const QString title = list->at(i).title();
        keys.emplace_back(CFStringCreateWithCharacters(nullptr,
                                                       reinterpret_cast<const UniChar*>(title.utf16()),
                                                       CFIndex(title.size())),
                          i);
    }
    // The stable sort keeps children with equal titles in their stored order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first && b.first && CFStringCompare(a.first, b.first, kNameOrder) == kCFCompareLessThan;
    });
    QList<VLBookmark> sorted;
    for (const auto& key : keys) {
        sorted.append(list->at(key.second));
        // Balances the create call above; each key is released once its bookmark has been copied
        // over.
        if (key.first)
            CFRelease(key.first);
    }
    return sorted;
}

bool VLBookmark::isBonjour() const {
    return dictionary_.contains(QStringLiteral("Domain")) &&
           dictionary_.contains(QStringLiteral("ServiceType"));
}

QString VLBookmark::placeComponent() const {
    // Only children() sets the stored component. A bookmark made any other way, such as a file's
    // root, gets its plain encoded title without a number.
    return placeComponent_.isNull() ? PlacePathComponent(title()) : placeComponent_;
}

qint64 VLBookmark::netDiskStatus() const {
    const QVariant value = dictionary_.value(QStringLiteral("NetDiskStatus"));
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    // A floating-point status loses its fraction: 2.9 counts as 2. A missing value or one of
    // another type counts as 0.
    if (value.typeId() == QMetaType::Double)
        return qint64(value.toDouble());
    return 0;
}

// The choices run from specific to general: Bonjour entry, local file, known place, bookmark code,
// folder, then "Listing". A choice whose resource is absent yields an empty name and the search
// moves on, so reordering the steps changes which image wins.
QString VLBookmark::imageName() const {
    auto named = [](const char* name) {
        return HasHelperImage(QLatin1String(name)) ? QString::fromLatin1(name) : QString();
    };
    if (isBonjour())
        if (QString name = named("Listing"); !name.isEmpty())
            return name;
    const QUrl u = url();
    if (u.isLocalFile())
        return QStringLiteral("file:") + u.toLocalFile();
    static const std::pair<const char*, const char*> kPlaces[] = {
        {"varnlode://bookmarks/", "Bookmarks"},
        {"varnlode://bookmarksbar/", "BookmarksBar"},
        {"varnlode://scheduledbookmarks/", "ScheduledBookmarks"},
        {"varnlode://autouploads/", "AutoUploads"},
        {"varnlode://netdisks/", "NetDisks"},
        {"varnlode://bonjour/", "Bonjour"},
        {"varnlode://history/", "History"},
        {"varnlode://newlisting/", "Listing"},
    };
    const QVariant urlText = dictionary_.value(QStringLiteral("URL"));
    if (urlText.typeId() == QMetaType::QString && !u.isEmpty())
        for (const auto& [place, image] : kPlaces)
            if (urlText.toString() == QLatin1String(place))
                if (QString name = named(image); !name.isEmpty())
                    return name;
    const QVariant code = dictionary_.value(QStringLiteral("BookmarkCode"));
    if (code.typeId() == QMetaType::QString) {
        const QString text = code.toString();
        // The last two of exactly three characters name the action: "xUP" gives "UP" and so
        // "Upload". A code of another length counts as "LI"; a three-character code with an
        // unlisted action matches nothing and falls through to the folder test.
        const QString action = text.size() == 3 ? text.mid(1, 2) : QStringLiteral("LI");
        static const std::pair<const char*, const char*> kActions[] = {
            {"LI", "Listing"}, {"LD", "Listing"},     {"DN", "Download"},
            {"UP", "Upload"},  {"AU", "AutoUploads"}, {"TM", "Terminal"},
        };
        for (const auto& [kind, image] : kActions)
            if (action == QLatin1String(kind))
                if (QString name = named(image); !name.isEmpty())
                    return name;
    }
    if (children())
        return QStringLiteral("folder");
    return named("Listing");
}

QIcon VLBookmark::image() const {
    return IconForImageName(imageName());
}

QString HelperResourcesFolder() {
    const QString override = qEnvironmentVariable("VARNLODE_RESOURCES");
    // An override that is not an existing folder is ignored. Otherwise a program in /usr/bin gets
    // /usr/share/varnlode/Resources, with the ".." resolved by cleanPath.
    if (!override.isEmpty() && QFileInfo(override).isDir())
        return override;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/varnlode/Resources"));
}

bool HasHelperImage(const QString& name) {
    return QFileInfo(HelperResourcesFolder() + QLatin1Char('/') + name + QStringLiteral(".svg")).isFile();
}

QIcon HelperImage(const QString& name) {
    // Checked first because a QIcon built from a missing file's name is not null, so callers could
    // not tell that the image is absent.
    if (!HasHelperImage(name))
        return {};
    return QIcon(HelperResourcesFolder() + QLatin1Char('/') + name + QStringLiteral(".svg"));
}

QIcon IconForImageName(const QString& name) {
    if (name.startsWith(QStringLiteral("file:"))) {
        // Built on the first local item and shared by later calls.
        static QFileIconProvider provider;
        // Drops the five characters of "file:" that imageName() put in front, so "file:/home/a"
        // looks up "/home/a".
        return provider.icon(QFileInfo(name.mid(5)));
    }
    // The desktop theme's folder icon is preferred; the helper's own GenericFolder serves when the
    // theme has none.
    if (name == QLatin1String("folder"))
        return QIcon::fromTheme(QStringLiteral("folder"), HelperImage(QStringLiteral("GenericFolder")));
    return HelperImage(name);
}
