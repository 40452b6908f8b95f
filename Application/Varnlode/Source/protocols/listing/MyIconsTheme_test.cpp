// Icons and kinds of listing items from a pinned icon theme (Adwaita over
// hicolor) and the shared MIME database with the program's own types added
// in the test's private XDG_DATA_HOME; the registry read from a private copy
// of the bundle's resources, so that broken registries can be tried.
#include "protocols/listing/MyIcons.h"
#include "protocols/listing/MyIconsTestSupport.h"

#include "CoreFoundation/CFBase.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Nibs.h"
#include "HIToolbox/Regions.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "TestSupport/TestSupport.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path gResources; // the private bundle resources
fs::path gItems;     // local items

// The theme name the icon was made from ("" for an image of the bundle).
std::string NameOf(IconRef icon) {
    return IconRefQIcon(icon).name().toStdString();
}

QRgb PixelOf(IconRef icon, int side, int x, int y) {
    return IconRefQIcon(icon).pixmap(side, side).toImage().pixel(x, y);
}

std::string PngOf(QColor colour, int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = side / 4; y < side * 3 / 4; ++y)
        for (int x = side / 4; x < side * 3 / 4; ++x)
            image.setPixelColor(x, y, colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        PrepareIconDesktop();
        const char* source = std::getenv("VARNLODE_SOURCE_DIR");
        fs::path base = vltest::MakeTempFolder("icons");
        ASSERT_FALSE(base.empty());
        gResources = base / "Resources";
        fs::create_directories(gResources);
        for (const auto& entry : fs::directory_iterator(fs::path(source) / "Resources"))
            fs::create_symlink(entry.path(), gResources / entry.path().filename());
        setenv("VARNLODE_RESOURCES", gResources.c_str(), 1);

        gItems = base / "items";
        fs::create_directories(gItems / "photos.png"); // a folder named like a picture
        fs::create_directories(gItems / "Sync.vlplugin");
        vltest::WriteWholeFile((gItems / "notes.txt").string(), "some words\n");
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("FileListType")), noErr);
        SInt32 code = 0;
        ASSERT_EQ(IconCacheStartup(code), noErr);
        EXPECT_EQ(code, kIconCacheModuleCode);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
        EXPECT_EQ(code, kIconRegistryModuleCode);
    }
    void TearDown() override {
        ReleaseIconRegistry();
        IconCacheShutdown();
        DisposeStringTables();
    }
};

struct ListingCase {
    ProtocolKind protocol;
    const char* path; // a local one relative to the items folder
    SInt32 itemType;
    const char* icon; // theme name; "" for any
    const char* kind;
};

// Each item has an icon that draws (of the theme's name, when one is given)
// and the kind.
template <size_t N> void ExpectListing(const ListingCase (&cases)[N]) {
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.path);
        String2502 path(c.protocol == kProtocolFile ? (gItems / c.path).string() : std::string(c.path));
        String255 kind;
        IconRef icon = nullptr;
        GetListingItemIconAndKind(c.protocol, icon, kind, path, c.itemType);
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(IconRefQIcon(icon).pixmap(16, 16).isNull());
        if (*c.icon != 0) {
            EXPECT_EQ(NameOf(icon), c.icon);
        }
        EXPECT_EQ(kind.Str(), c.kind);
        SafeReleaseIconRef(icon);
    }
}

TEST_F(IconsTest, ListingItemsGetTheThemesIconAndTheDatabasesKind) {
    const ListingCase cases[] = {
        {kProtocolFTP, "/pub/notes.txt", 1, "text-x-generic", "plain text document"},
        {kProtocolSFTP, "/pub/Photo.PNG", 1, "image-x-generic", "PNG image"},
        {kProtocolFTP, "/pub/src.tar.gz", 1, "package-x-generic", "Gzip archive"},
        {kProtocolFTP, "/pub/README", 1, "text-x-generic", "Document"},
        {kProtocolFTP, "/pub/.profile", 1, "text-x-generic", "Document"},
        {kProtocolFTP, "/pub/Sync.vlplugin", 1, "application-x-addon", "Varnlode plug-in"},
        // Folders, and links the protocol lists, whatever their names say.
        {kProtocolFTP, "/pub/photos.png", kListingItemFolder, "folder", "Folder"},
        {kProtocolHTTP, "/site/docs/", kListingItemLink, "folder", "Web Folder"},
        {kProtocolHTTPS, "/site/docs", kListingItemFolder, "folder", "Web Folder"},
        {kProtocolSFTP, "/home/", kListingItemLink, "folder", "Folder"},
        {kProtocolHTTP, "/site/page.html", kListingItemLink, "text-html", "HTML document"},
        // Local items: their own icons, the kinds of their names.
        {kProtocolFile, "notes.txt", 1, "text-x-generic", "plain text document"},
        {kProtocolFile, "photos.png", kListingItemFolder, "folder", "Folder"},
        {kProtocolFile, "Sync.vlplugin", kListingItemFolder, "application-x-addon", "Varnlode plug-in"},
        {kProtocolFile, "gone.txt", 1, "text-x-generic", "Unknown"},
    };
    ExpectListing(cases);
}

TEST_F(IconsTest, KindsComeInTheUsersLanguage) {
    setenv("LANGUAGE", "de", 1);
    String255 kind;
    GetIconAndKindForName(String255("Sync.vlplugin"), nullptr, true, kind);
    EXPECT_EQ(kind.Str(), "Varnlode-Plug-in");
    setenv("LANGUAGE", "en", 1);
    GetIconAndKindForName(String255("Sync.vlplugin"), nullptr, true, kind);
    EXPECT_EQ(kind.Str(), "Varnlode plug-in");
}

TEST_F(IconsTest, GenericIconsAndTheCacheKeepReferencesBalanced) {
    IconRef document = GetGenericDocumentIconRef();
    IconRef application = GetGenericApplicationIconRef();
    EXPECT_EQ(NameOf(document), "text-x-generic");
    EXPECT_EQ(NameOf(application), "application-x-executable");
    SafeReleaseIconRef(application);

    // The same pair twice is one fetch: the same reference comes back.
    IconRef folder = GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
    IconRef again = GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
    EXPECT_EQ(NameOf(folder), "folder");
    EXPECT_EQ(folder, again);
    SafeReleaseIconRef(again);

    // Unknown pairs stand in as the generic document. Fill the cache; from
    // then on a miss is handed over without being kept, and giving it back
    // leaves the document's count as it was.
    for (UInt32 type = 1; type < kIconCacheMaximum; ++type)
        SafeReleaseIconRef(GetCachedIconRef('none', type));
    CFIndex before = CFGetRetainCount(document);
    for (int i = 0; i < 3; ++i) {
        IconRef extra = GetCachedIconRef('none', 'more');
        EXPECT_EQ(extra, document);
        EXPECT_EQ(CFGetRetainCount(document), before + 1);
        SafeReleaseIconRef(extra);
        EXPECT_EQ(CFGetRetainCount(document), before);
    }
    // Kept ones still come from the cache.
    EXPECT_EQ(GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon), folder);
    SafeReleaseIconRef(folder);
    SafeReleaseIconRef(folder);
    SafeReleaseIconRef(document);
}

// Without a desktop (no platform theme) Qt uses hicolor, which has next
// to no icons: start-up still works, generic icons come from the bundle,
// and every item keeps the kind the MIME database gives it.
TEST(IconStartup, AThemeWithoutGenericIconsStillListsKindsAndIcons) {
    ASSERT_EQ(InitStringTables(), noErr);
    ASSERT_EQ(LoadStringTable(String255("FileListType")), noErr);
    QIcon::setThemeName("hicolor");
    SInt32 code = 0;
    ASSERT_EQ(IconCacheStartup(code), noErr);
    IconRef document = GetGenericDocumentIconRef();
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(IconRefQIcon(document).pixmap(32, 32).isNull());
    SafeReleaseIconRef(document);

    const ListingCase cases[] = {
        {kProtocolFile, "notes.txt", 1, "", "plain text document"},
        {kProtocolFile, "photos.png", kListingItemFolder, "", "Folder"},
        {kProtocolFile, "gone.txt", 1, "", "Unknown"},
        {kProtocolFTP, "/pub/Photo.PNG", 1, "", "PNG image"},
        {kProtocolFTP, "/pub/photos", kListingItemFolder, "", "Folder"},
    };
    ExpectListing(cases);
    IconCacheShutdown();
    DisposeStringTables();
    // The bundle's stand-ins leave with the cache: the desktop's theme
    // gives its own again.
    QIcon::setThemeName("Adwaita");
    ASSERT_EQ(IconCacheStartup(code), noErr);
    document = GetGenericDocumentIconRef();
    EXPECT_EQ(NameOf(document), "text-x-generic");
    SafeReleaseIconRef(document);
    IconCacheShutdown();
}

TEST_F(IconsTest, TheRegistryGivesTheProgramsIconsAndCommands) {
    EXPECT_EQ(ApplicationIconCreator(), OSType('Varn'));
    IconRef net = GetAppIconRef('Ndik');
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(NameOf(net), "");                                 // the bundle's image, not a theme icon
    EXPECT_EQ(PixelOf(net, 32, 3, 16), qRgb(0x55, 0x62, 0x70)); // its tile's colour
    SafeReleaseIconRef(net);

    OSType command = 0;
    EXPECT_TRUE(CommandIDForPath(String255("varnlode://history/"), command));
    EXPECT_EQ(command, OSType('Hist'));
    command = 0;
    EXPECT_FALSE(CommandIDForPath(String255("varnlode://History/"), command));
    EXPECT_FALSE(CommandIDForPath(String255("varnlode://bookmarks/"), command));
    EXPECT_EQ(command, 0u);

    // A registration of the program's own replaces and ends cleanly.
    vltest::WriteWholeFile((gResources / "Red.png").string(), PngOf(Qt::red, 16));
    IconRef red = nullptr;
    ASSERT_EQ(RegisterAppIconFromBundleResource(String255("Red.png"), 'Test', red), noErr);
    IconRef cached = GetAppIconRef('Test');
    EXPECT_EQ(cached, red);
    SafeReleaseIconRef(cached);
    SafeReleaseIconRef(red);
    EXPECT_EQ(MyUnregisterIconRef(ApplicationIconCreator(), 'Test'), noErr);
    EXPECT_EQ(MyUnregisterIconRef(ApplicationIconCreator(), 'Test'), noSuchIconErr);
    FSRef ref;
    EXPECT_EQ(GetMainBundleResourceFSRef(String255("NoSuch.svg"), ref), coreFoundationUnknownErr);
    fs::remove(gResources / "Red.png");
}

// Writes a registry of its own in place of the bundle's, runs the start-ups
// through the registry and puts the bundle's back.
std::string gDebugLines; // what the start-up wrote to the debug log

void KeepDebugLine(const void* bytes, SInt32 length) {
    gDebugLines.append(static_cast<const char*>(bytes), size_t(length));
}

struct RegistryStart {
    OSStatus status = 1;
    SInt32 code = 1;
    std::string present; // the types among those asked for that have an icon
    std::string log;
};

// Starts the icon registry from the table, notes which of the types have an
// icon, and shuts it down again.
RegistryStart StartWithRegistry(const std::string& plist, const std::vector<OSType>& types) {
    fs::path file = gResources / "VarnlodeIcons.plist";
    fs::remove(file);
    if (!plist.empty())
        vltest::WriteWholeFile(file.string(), plist);
    gDebugLines.clear();
    DebugLineOutput = KeepDebugLine;
    RegistryStart result;
    ResetStartupRegistry();
    RegisterIconRegistryStartup();
    result.status = RunStartupProcedures(result.code);
    for (OSType type : types) {
        IconRef icon = nullptr;
        if (GetIconRef(kOnSystemDisk, ApplicationIconCreator(), type, &icon) == noErr) {
            result.present += vltest::FourCharText(type) + " ";
            ReleaseIconRef(icon);
        }
    }
    if (result.status == noErr)
        RunShutdownProcedures();
    ResetStartupRegistry();
    DebugLineOutput = nullptr;
    result.log = gDebugLines;
    fs::remove(file);
    fs::create_symlink(fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources/VarnlodeIcons.plist", file);
    return result;
}

std::string Registry(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body +
           "</dict></plist>";
}

std::string IconEntry(const std::string& name, const std::string& type) {
    std::string entry = "<dict><key>IconName</key><string>" + name + "</string>";
    if (!type.empty())
        entry += "<key>IconType</key><string>" + type + "</string>";
    return entry + "</dict>";
}

// A broken or missing icon table, or a picture that is missing or unreadable,
// costs only the icons concerned: the start-up goes on and the debug log
// says what is missing.
TEST(IconStartup, ABrokenRegistryCostsOnlyItsIcons) {
    // Each case's good icon has a type of its own: registered icons stay
    // registered for the process.
    auto good = [](int n) { return IconEntry("History.svg", "Gd0" + std::to_string(n)); };
    const std::string paths = "<key>VarnlodePaths</key><dict/>";
    auto icons = [](const std::string& entries) {
        return "<key>VarnlodeIcons</key><array>" + entries + "</array>";
    };
    const std::string missing = "some of the program's icons are missing",
                      unreadable = "VarnlodeIcons.plist cannot be read";
    vltest::WriteWholeFile((gResources / "Broken.png").string(), "not a picture");
    struct {
        std::string plist;
        std::string present;
        std::string logged; // "" when nothing is missing
    } cases[] = {
        {Registry(icons(good(1)) + paths), "Gd01 ", ""},
        {Registry(icons(good(2))), "Gd02 ", missing},
        {Registry(paths), "", missing},
        {Registry(icons(IconEntry("Broken.png", "Brok") + good(3)) + paths), "Gd03 ", missing},
        {Registry(icons(IconEntry("Missing.svg", "Miss") + good(4)) + paths), "Gd04 ", missing},
        {Registry(icons(IconEntry("History.svg", "") + good(5)) + paths), "Gd05 ", missing},
        {"<plist version=\"1.0\"><array/></plist>", "", unreadable},
        {"", "", unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plist);
        const RegistryStart started =
            StartWithRegistry(c.plist, {'Gd01', 'Gd02', 'Gd03', 'Gd04', 'Gd05', 'Brok', 'Miss'});
        EXPECT_EQ(started.status, noErr);
        EXPECT_EQ(started.code, 0);
        EXPECT_NE(started.present.find(c.present), std::string::npos) << started.present;
        EXPECT_EQ(started.present.find("Brok"), std::string::npos);
        EXPECT_EQ(started.present.find("Miss"), std::string::npos);
        if (c.logged.empty())
            EXPECT_EQ(started.log.find("Icons:"), std::string::npos) << started.log;
        else
            EXPECT_NE(started.log.find("Icons: " + c.logged), std::string::npos) << started.log;
    }
    fs::remove(gResources / "Broken.png");
}

TEST_F(IconsTest, ACompositePaintsTheForegroundOverTheBackground) {
    vltest::WriteWholeFile((gResources / "Red.png").string(), PngOf(Qt::red, 32));
    IconRef red = nullptr;
    ASSERT_EQ(RegisterIconFromBundleResource(String255("Red.png"), 'Test', 'red ', red), noErr);
    IconRef background = GetAppIconRef('Ndik');
    IconRef composite = MyCompositeIconRef(background, red);
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(PixelOf(composite, 32, 16, 16), qRgb(255, 0, 0));               // the foreground
    EXPECT_EQ(PixelOf(composite, 32, 3, 16), PixelOf(background, 32, 3, 16)); // the background around it
    SafeReleaseIconRef(composite);

    // A dead reference cannot be combined: the generic document stands in.
    IconRef dead = nullptr;
    ASSERT_EQ(RegisterIconFromBundleResource(String255("Red.png"), 'Test', 'dead', dead), noErr);
    MyUnregisterIconRef('Test', 'dead');
    SafeReleaseIconRef(dead);
    IconRef stand = MyCompositeIconRef(background, dead);
    EXPECT_EQ(NameOf(stand), "text-x-generic");
    SafeReleaseIconRef(stand);
    SafeReleaseIconRef(background);
    SafeReleaseIconRef(red);
    MyUnregisterIconRef('Test', 'red ');
    fs::remove(gResources / "Red.png");
}

TEST_F(IconsTest, OutlinesComeAsRegionsAndAsShapesOfWholePixels) {
    std::string png = PngOf(Qt::red, 16); // an 8-pixel square in a transparent border
    IconRef icon = nullptr;
    ASSERT_EQ(CreateIconRefWithImageData(png.data(), Size(png.size()), &icon), noErr);
    Rect rect{20, 10, 36, 26};
    RgnHandle outline = NewIconRefRgn(rect, icon);
    ASSERT_NE(outline, nullptr);
    Rect bounds;
    GetRegionBounds(outline, &bounds);
    EXPECT_EQ((std::vector<int>{bounds.left, bounds.top, bounds.right, bounds.bottom}),
              (std::vector<int>{14, 24, 22, 32}));
    RgnHandle again = NewRgn();
    EXPECT_EQ(IconRefToRgnInRect(rect, icon, again), noErr);
    EXPECT_TRUE(EqualRgn(again, outline));

    // The same rectangle given with fractions rounds to the same pixels.
    HIShapeRef shape = CreateIconRefShape(CGRect{{9.6f, 20.4f}, {16.3f, 15.7f}}, icon);
    ASSERT_NE(shape, nullptr);
    RgnHandle ofShape = NewRgn();
    ASSERT_EQ(HIShapeGetAsQDRgn(shape, ofShape), noErr);
    EXPECT_TRUE(EqualRgn(ofShape, outline));
    CFRelease(shape);

    // A released icon has no outline.
    SafeReleaseIconRef(icon);
    EXPECT_EQ(NewIconRefRgn(rect, icon), nullptr);
    EXPECT_EQ(IconRefToRgnInRect(rect, icon, again), paramErr);
    EXPECT_EQ(CreateIconRefShape(CGRect{{0, 0}, {16, 16}}, nullptr), nullptr);
    DisposeRgn(ofShape);
    DisposeRgn(again);
    DisposeRgn(outline);
}

TEST_F(IconsTest, IconsComeOutUprightInAFlippedContext) {
    // Red with a blue top row: upside down shows.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    for (int x = 0; x < 16; ++x)
        image.setPixelColor(x, 0, Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString((gResources / "Edge.png").string()), "PNG"));
    IconRef icon = nullptr;
    ASSERT_EQ(RegisterIconFromBundleResource(String255("Edge.png"), 'Test', 'edge', icon), noErr);

    std::vector<UInt8> pixels(32 * 32 * 4, 0);
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef c =
        CGBitmapContextCreate(pixels.data(), 32, 32, 8, 32 * 4, rgb, kCGImageAlphaPremultipliedLast);
    ASSERT_NE(c, nullptr);
    // y grows downwards from the top, as in a view.
    CGContextTranslateCTM(c, 0, 32);
    CGContextScaleCTM(c, 1, -1);
    CGRect all{{0, 0}, {32, 32}};
    EXPECT_EQ(PlotIconRefInFlippedContext(c, all, kTransformNone, icon), noErr);
    // The state is back: a fill at y 0 lands on the top row.
    CGContextSetRGBFillColor(c, 0, 1, 0, 1);
    CGContextFillRect(c, CGRect{{0, 0}, {1, 1}});
    CGContextFlush(c);
    auto at = [&](int x, int y) {
        return QColor(pixels[(y * 32 + x) * 4], pixels[(y * 32 + x) * 4 + 1], pixels[(y * 32 + x) * 4 + 2]);
    };
    EXPECT_GT(at(16, 0).blue(), 200); // row 0 of the buffer is the picture's top
    EXPECT_GT(at(16, 20).red(), 200);
    EXPECT_GT(at(0, 0).green(), 200);
    CGContextRelease(c);
    CGColorSpaceRelease(rgb);

    // There is no current port to draw into.
    Rect r{0, 0, 16, 16};
    EXPECT_EQ(PlotIconRefInRect(r, kTransformNone, icon), unimpErr);
    SafeReleaseIconRef(icon);
    MyUnregisterIconRef('Test', 'edge');
    fs::remove(gResources / "Edge.png");
}

IconRef gRow[12];
int gRowCount = 0;
OSStatus DrawRow(EventHandlerCallRef, EventRef event, void*) {
    CGContextRef c = nullptr;
    GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
    for (int i = 0; i < gRowCount; ++i) {
        CGRect small{{CGFloat(8 + 40 * i), 8}, {16, 16}};
        CGRect large{{CGFloat(8 + 40 * i), 32}, {32, 32}};
        PlotIconRefInContext(c, &small, kAlignNone, kTransformNone, nullptr, 0, gRow[i]);
        PlotIconRefInContext(c, &large, kAlignNone, kTransformNone, nullptr, 0, gRow[i]);
    }
    return noErr;
}

// For review by eye: each icon at 16 and 32 pixels.
TEST_F(IconsTest, PictureOfTheKindsIcons) {
    gRowCount = 0;
    gRow[gRowCount++] = GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
    gRow[gRowCount++] = GetGenericDocumentIconRef();
    gRow[gRowCount++] = GetGenericApplicationIconRef();
    for (const char* ext : {"txt", "png", "zip", "html", "pdf", "vlplugin"})
        gRow[gRowCount++] = GetIconRefForExtension(String255(ext));
    gRow[gRowCount++] = GetAppIconRef('Hist');
    IconRef text = GetIconRefForExtension(String255("txt"));
    // A link's: the system's alias badge over it.
    IconRef badge = GetCachedIconRef(kSystemIconsCreator, kAliasBadgeIcon);
    ASSERT_NE(badge, nullptr);
    gRow[gRowCount++] = MyCompositeIconRef(text, badge);
    SafeReleaseIconRef(text);
    SafeReleaseIconRef(badge);

    int width = 16 + 40 * gRowCount;
    std::string nib = "<nib><window name=\"Kinds\" class=\"document\" title=\"Kinds\" frame=\"0 0 " +
                      std::to_string(width) +
                      " 72\"><control kind=\"user-pane\" signature=\"icon\" id=\"1\" " + "frame=\"0 0 " +
                      std::to_string(width) + " 72\"/></window></nib>";
    IBNibRef ref = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(nib.c_str(), nib.size(), &ref), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(ref, CFSTR("Kinds"), &w), noErr);
    ControlID id{'icon', 1};
    ControlRef pane = nullptr;
    ASSERT_EQ(GetControlByID(w, &id, &pane), noErr);
    const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
    InstallEventHandler(GetControlEventTarget(pane), DrawRow, 1, &draw, nullptr, nullptr);
    ShowWindow(w);
    EXPECT_FALSE(SaveWindowPicture(w, "icon-kinds").empty());
    DisposeWindow(w);
    DisposeNibReference(ref);
    for (int i = 0; i < gRowCount; ++i)
        SafeReleaseIconRef(gRow[i]);
}

} // namespace
