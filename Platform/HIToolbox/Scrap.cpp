// Scraps over QClipboard and process-wide named scraps.
#include "HIToolbox/Scrap.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/ScrapInternal.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <cstring>
#include <map>

// What a ScrapRef points to. For the clipboard the flavors member stays empty, because FlavorsOf
// reads the clipboard itself each time; only named scraps keep their data here.
struct OpaqueScrapRef {
    std::string name;
    bool clipboard = false;
    std::vector<ScrapFlavor> flavors; // named scraps: what was put, in order
};

namespace {

// PrivateFormat writes this prefix and ParsePrivateFormat looks for it. If it changes, flavors
// already on the clipboard under the old one are no longer recognised.
const char kPrivatePrefix[] = "application/x-varnlode-flavor-";

// The map and its scraps are never freed, and no entry is erased, so a ScrapRef once handed out
// stays usable until the process ends.
std::map<std::string, OpaqueScrapRef*>& NamedScraps() {
    static auto* scraps = new std::map<std::string, OpaqueScrapRef*>;
    return *scraps;
}

// The one object that stands for the clipboard, made on first use. Its address is its identity:
// KnownScrap and the callers compare pointers.
OpaqueScrapRef* ClipboardScrap() {
    static auto* scrap = [] {
        auto* s = new OpaqueScrapRef;
        s->name = "com.apple.scrap.clipboard";
        s->clipboard = true;
        return s;
    }();
    return scrap;
}

// Compares addresses and never reads through the argument, so a stray pointer is answered with
// false instead of being followed. Callers must ask this before they touch a member of the scrap.
bool KnownScrap(ScrapRef scrap) {
    if (scrap == nullptr)
        return false;
    if (scrap == ClipboardScrap())
        return true;
    for (const auto& [name, s] : NamedScraps())
        if (s == scrap)
            return true;
    return false;
}

// The clipboard may only be touched from the thread Qt's GUI lives on.
bool ScrapClipboardUsable() {
    // The order matters: qApp is read only once EnsureGuiApplication has answered true, and the
    // clipboard is asked for only on the right thread.
    return EnsureGuiApplication() && QThread::currentThread() == qApp->thread() &&
           QGuiApplication::clipboard() != nullptr;
}

// The type is padded to 8 hex digits, which ParsePrivateFormat relies on; the flags follow in
// decimal. 'furl' with flags 2 ends in "6675726c-2".
QString PrivateFormat(const ScrapFlavor& f) {
    return QString::asprintf("%s%08x-%u", kPrivatePrefix, unsigned(f.type), unsigned(f.flags));
}

// "application/x-varnlode-flavor-54455854-0" -> 'TEXT', flags 0.
bool ParsePrivateFormat(const QString& format, OSType& type, ScrapFlavorFlags& flags) {
    if (!format.startsWith(QLatin1String(kPrivatePrefix)))
        return false;
    QString rest = format.mid(int(std::strlen(kPrivatePrefix)));
    int dash = rest.indexOf('-');
    if (dash != 8)
        return false;
    bool ok1 = false, ok2 = false;
    // Both results are written before the numbers are known to be good, so a caller may use them
    // only when the answer is true. Missing or malformed flags make ok2 false.
    type = OSType(rest.left(8).toUInt(&ok1, 16));
    flags = ScrapFlavorFlags(rest.mid(9).toUInt(&ok2, 10));
    return ok1 && ok2;
}

std::vector<unsigned char> Bytes(const QByteArray& a) {
    return std::vector<unsigned char>(a.begin(), a.end());
}

QByteArray ToQByteArray(const std::vector<unsigned char>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// Flavors of the clipboard as it stands: ours byte for byte, then what
// another program's text and file URLs read as.
std::vector<ScrapFlavor> ClipboardFlavors() {
    std::vector<ScrapFlavor> flavors;
    // An unusable clipboard reads like an empty one here. Callers that must tell them apart check
    // ScrapClipboardUsable themselves.
    if (!ScrapClipboardUsable())
        return flavors;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr)
        return flavors;
    // Keeps each type to one entry, so that Find has a single answer for it.
    auto has = [&](OSType type) {
        for (const auto& f : flavors)
            if (f.type == type)
                return true;
        return false;
    };
    // Private formats come first so that exact bytes win over a translation of the same type. If
    // two formats differ only in their flags, the first one listed is taken.
    for (const QString& format : data->formats()) {
        ScrapFlavor f;
        if (ParsePrivateFormat(format, f.type, f.flags) && !has(f.type)) {
            f.bytes = Bytes(data->data(format));
            flavors.push_back(std::move(f));
        }
    }
    // Only types that are still absent are worked out from the text. They carry the translated
    // flag, by which PutScrapFlavor knows not to write them back.
    if (data->hasText()) {
        QString text = data->text();
        if (!has(kScrapFlavorTypeUnicode))
            flavors.push_back(
                {kScrapFlavorTypeUnicode, kScrapFlavorMaskTranslated, UnicodeBytes(text.toStdU16String())});
        if (!has(kScrapFlavorTypeText))
            flavors.push_back(
                {kScrapFlavorTypeText, kScrapFlavorMaskTranslated, SystemTextBytes(text.toStdU16String())});
    }
    if (data->hasUrls() && !has(kScrapFlavorTypeFileURL)) {
        // Takes the first URL that names a local file and skips others, such as web addresses. The
        // bytes are the percent-encoded form: a space in the path reads as %20.
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                flavors.push_back(
                    {kScrapFlavorTypeFileURL, kScrapFlavorMaskTranslated, Bytes(url.toEncoded())});
                break;
            }
        }
    }
    return flavors;
}

// Puts our flavors on the clipboard, with text/plain and text/uri-list for
// other programs.
void SetClipboardFlavors(const std::vector<ScrapFlavor>& flavors) {
    auto* data = new QMimeData;
    // These point into the caller's vector, which stays unchanged throughout the function.
    const ScrapFlavor* unicode = nullptr;
    const ScrapFlavor* text = nullptr;
    for (const auto& f : flavors) {
        data->setData(PrivateFormat(f), ToQByteArray(f.bytes));
        if (f.type == kScrapFlavorTypeUnicode)
            unicode = &f;
        else if (f.type == kScrapFlavorTypeText)
            text = &f;
        else if (f.type == kScrapFlavorTypeFileURL) {
            // Bytes that make no valid URL still travel under the private type; only the list for
            // other programs is left out.
            QUrl url = QUrl::fromEncoded(ToQByteArray(f.bytes));
            if (url.isValid())
                data->setUrls({url});
        }
    }
    // 'utxt' is preferred because UTF-16 can hold characters that the system encoding may have
    // turned into '?'. The choice is made after the loop, so the order in which the flavors were
    // put does not matter.
    if (unicode != nullptr)
        data->setText(QString::fromStdU16String(UnicodeFromBytes(unicode->bytes)));
    else if (text != nullptr)
        data->setText(QString::fromStdU16String(SystemTextFromBytes(text->bytes)));
    // The clipboard takes ownership of data and drops what it held before, so the object must
    // carry every flavor that is to survive.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Answers a copy in both cases. PutScrapFlavor can therefore move elements out of it without
// harming a named scrap.
std::vector<ScrapFlavor> FlavorsOf(ScrapRef scrap) {
    return scrap->clipboard ? ClipboardFlavors() : scrap->flavors;
}

// The result points into the given vector, so callers keep that vector in a local variable for as
// long as they use the pointer.
const ScrapFlavor* Find(const std::vector<ScrapFlavor>& flavors, ScrapFlavorType type) {
    for (const auto& f : flavors)
        if (f.type == type)
            return &f;
    return nullptr;
}

} // namespace

std::vector<unsigned char> UnicodeBytes(const std::u16string& text) {
    std::vector<unsigned char> bytes(text.size() * 2);
    if (!text.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

std::u16string UnicodeFromBytes(const std::vector<unsigned char>& bytes) {
    // Rounds down: 5 bytes give 2 units and the last byte is ignored.
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

std::vector<unsigned char> SystemTextBytes(const std::u16string& text) {
    CFStringRef s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()),
                                                 CFIndex(text.size()));
    std::vector<unsigned char> bytes;
    if (s == nullptr)
        return bytes;
    CFRange all = CFRangeMake(0, CFStringGetLength(s));
    CFIndex needed = 0;
    // Without a buffer this call only counts. The size cannot be told from the number of UTF-16
    // units, as one unit may need several bytes; the second call then fills a buffer of that size.
    CFStringGetBytes(s, all, CFStringGetSystemEncoding(), '?', false, nullptr, 0, &needed);
    bytes.resize(size_t(needed));
    if (needed > 0)
        CFStringGetBytes(s, all, CFStringGetSystemEncoding(), '?', false, bytes.data(), needed, &needed);
    bytes.resize(size_t(needed));
    CFRelease(s);
    return bytes;
}

std::u16string SystemTextFromBytes(const std::vector<unsigned char>& bytes) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()),
                                            CFStringGetSystemEncoding(), false);
    if (s == nullptr)
        return std::u16string();
    // The text is copied out before the string is released.
    std::u16string text = StringChars(s);
    CFRelease(s);
    return text;
}

OSStatus GetCurrentScrap(ScrapRef* scrap) {
    if (scrap == nullptr)
        return paramErr;
    *scrap = nullptr;
    // Checked after the result is set to nil, so a caller on the wrong thread gets noScrapErr and
    // no stale reference.
    if (!ScrapClipboardUsable())
        return noScrapErr;
    *scrap = ClipboardScrap();
    return noErr;
}

OSStatus GetScrapByName(CFStringRef name, OptionBits options, ScrapRef* scrap) {
    if (scrap == nullptr || name == nullptr)
        return paramErr;
    *scrap = nullptr;
    std::u16string chars = StringChars(name);
    std::string key = QString::fromStdU16String(chars).toStdString();
    // The clipboard never enters the map of named scraps; its name leads to the same reference as
    // GetCurrentScrap, with the same errors.
    if (key == ClipboardScrap()->name) {
        OSStatus err = GetCurrentScrap(scrap);
        if (err == noErr && (options & kScrapClearNamedScrap) != 0)
            err = ClearScrap(scrap);
        return err;
    }
    auto& named = NamedScraps();
    auto it = named.find(key);
    // kScrapGetNamedScrap is 0, so a plain lookup also creates a missing scrap, and noErr does not
    // mean that it existed before.
    if (it == named.end()) {
        auto* s = new OpaqueScrapRef;
        s->name = key;
        it = named.emplace(key, s).first;
    }
    if ((options & kScrapClearNamedScrap) != 0)
        it->second->flavors.clear();
    *scrap = it->second;
    return noErr;
}

OSStatus ClearScrap(ScrapRef* scrap) {
    if (scrap == nullptr || !KnownScrap(*scrap))
        return paramErr;
    // On the clipboard this also removes what another program copied. The reference itself is not
    // changed in either case.
    if ((*scrap)->clipboard) {
        if (!ScrapClipboardUsable())
            return noScrapErr;
        QGuiApplication::clipboard()->clear();
    } else {
        (*scrap)->flavors.clear();
    }
    return noErr;
}

OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flags, Size flavorSize,
                        const void* flavorData) {
    // KnownScrap comes first, since the next check reads through the pointer. Nil data with size 0
    // is accepted and puts an empty flavor.
    if (!KnownScrap(scrap) || flavorSize < 0 || (flavorData == nullptr && flavorSize > 0))
        return paramErr;
    if (scrap->clipboard && !ScrapClipboardUsable())
        return noScrapErr;
    ScrapFlavor put{flavorType, flags, {}};
    if (flavorSize > 0) {
        const auto* p = static_cast<const unsigned char*>(flavorData);
        put.bytes.assign(p, p + flavorSize);
    }
    // Rebuilds the whole list: translated flavors and the old entry of this type are left out, and
    // the new one goes last. With our 'utxt' on the clipboard, FlavorsOf also gives a derived
    // 'TEXT'; putting 'Bkmk' writes only 'utxt' and 'Bkmk', and 'TEXT' is derived again at the
    // next read.
    std::vector<ScrapFlavor> flavors;
    for (auto& f : FlavorsOf(scrap))
        if ((f.flags & kScrapFlavorMaskTranslated) == 0 && f.type != flavorType)
            flavors.push_back(std::move(f));
    flavors.push_back(std::move(put));
    if (scrap->clipboard)
        SetClipboardFlavors(flavors);
    else
        scrap->flavors = std::move(flavors);
    return noErr;
}

OSStatus GetScrapFlavorFlags(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags* flags) {
    if (!KnownScrap(scrap) || flags == nullptr)
        return paramErr;
    // Must stay a named variable: f points into it.
    auto flavors = FlavorsOf(scrap);
    const ScrapFlavor* f = Find(flavors, flavorType);
    if (f == nullptr)
        return noTypeErr;
    *flags = f->flags;
    return noErr;
}

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount) {
    if (!KnownScrap(scrap) || byteCount == nullptr)
        return paramErr;
    auto flavors = FlavorsOf(scrap);
    const ScrapFlavor* f = Find(flavors, flavorType);
    if (f == nullptr)
        return noTypeErr;
    *byteCount = Size(f->bytes.size());
    return noErr;
}

OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination) {
    if (!KnownScrap(scrap) || byteCount == nullptr || *byteCount < 0 ||
        (destination == nullptr && *byteCount > 0))
        return paramErr;
    auto flavors = FlavorsOf(scrap);
    const ScrapFlavor* f = Find(flavors, flavorType);
    if (f == nullptr)
        return noTypeErr;
    // A short buffer is no error. Asking for 2 of 5 bytes copies 2 and answers 2, and the cut may
    // fall inside a character of several bytes. Size 0 with a nil destination copies nothing.
    Size n = std::min(*byteCount, Size(f->bytes.size()));
    if (n > 0)
        std::memcpy(destination, f->bytes.data(), size_t(n));
    *byteCount = n;
    return noErr;
}

// Counts derived flavors too: a clipboard with only our 'utxt' answers 2, as 'TEXT' is read from
// its text.
OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount) {
    if (!KnownScrap(scrap) || infoCount == nullptr)
        return paramErr;
    *infoCount = UInt32(FlavorsOf(scrap).size());
    return noErr;
}

OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]) {
    if (!KnownScrap(scrap) || infoCount == nullptr || (info == nullptr && *infoCount > 0))
        return paramErr;
    auto flavors = FlavorsOf(scrap);
    // The clipboard is read afresh, so the count may differ from an earlier GetScrapFlavorCount.
    // The smaller number keeps the writes within the caller's array.
    UInt32 n = std::min(*infoCount, UInt32(flavors.size()));
    for (UInt32 i = 0; i < n; ++i)
        info[i] = {flavors[i].type, flavors[i].flags};
    *infoCount = n;
    return noErr;
}
