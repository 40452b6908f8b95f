/*
 * Drives the object model's get, set and count handlers directly with hand-built Apple events and
 * checks what they answer for windows and preferences. Small helpers nest object specifiers (a
 * property of a window of the application), put them into an event, call the handler and copy the
 * answer out of the reply. The fixture brings up string tables, preferences, the application and a
 * nib before each test, and takes them down after it. Tests share no descriptors, but windows made
 * through the fixture are recorded there for its teardown.
 */
#include "app/ObjectModel.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Nibs.h"
#include "app/MyApplication.h"
#include "core/MyAEHelpers.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An event as the Apple Event Manager hands it to a handler, and its reply.
void MakeEvent(AppleEvent& event, AppleEvent& reply) {
    // Both events carry the same class and ID whichever handler is tested: the handlers are called
    // as functions, so nothing is dispatched by ID. The caller disposes of both events.
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    AECreateAppleEvent('core', 'getd', &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    AECreateAppleEvent('aevt', 'ansr', &self, kAutoGenerateReturnID, kAnyTransactionID, &reply);
    MyAEDisposeDesc(self);
}

const char* kNib = R"(<nib>
  <window name="Doc" class="document" title="Doc" frame="50 50 400 200" attributes="close resize"/>
</nib>)";

// Descriptors the test builds and lets go of.
struct Desc {
    // An untouched Desc is a null descriptor, which as a container stands for the application
    // itself; the `app` variables below rely on this.
    AEDesc d{typeNull, nullptr};
    // The helpers write their output without disposing of what it held, so each output needs a
    // fresh Desc. Copying a Desc would dispose of the same data twice.
    ~Desc() { MyAEDisposeDesc(d); }
};

// Builds the four-key record that an object specifier consists of, then coerces it to that type.
// The keys take copies, so the caller still owns selector and container, and must dispose of
// `out`.
void Specifier(DescType want, DescType form, const AEDesc& selector, const AEDesc& from, AEDesc& out) {
    AERecord r;
    AECreateList(nullptr, 0, true, &r);
    AEPutKeyPtr(&r, 'want', typeType, &want, 4);
    AEPutKeyPtr(&r, 'form', typeEnumerated, &form, 4);
    AEPutKeyDesc(&r, 'seld', &selector);
    AEPutKeyDesc(&r, 'from', &from);
    AECoerceDesc(&r, typeObjectSpecifier, &out);
    MyAEDisposeDesc(r);
}

// Indexes start at 1 and count from the front: with Back shown before Front, index 1 answers
// Front.
void WindowByIndex(UInt32 n, AEDesc& out) {
    Desc index, app;
    MakeMagnitudeDesc(n, index.d);
    Specifier('cwin', 'indx', index.d, app.d, out);
}

void Property(DescType property, const AEDesc& of, AEDesc& out) {
    Desc code;
    MakeTypeDesc(property, code.d);
    Specifier('prop', 'prop', code.d, of, out);
}

void Preference(const char* name, AEDesc& out) {
    Desc text, app;
    MakeTextDesc(String255(name), text.d);
    Specifier('cPrf', 'name', text.d, app.d, out);
}

// Returns the handler's own error; a failure to read the reply is not reported separately.
OSStatus Get(const AEDesc& what, AEDesc& result) {
    AppleEvent event, reply;
    MakeEvent(event, reply);
    AEPutParamDesc(&event, keyDirectObject, &what);
    const OSStatus err = HandleGetDataEvent(&event, &reply, nullptr);
    // The wildcard keeps the type the handler chose, so a test can check it. The value has to be
    // copied out before the reply is disposed of.
    AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &result);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
    return err;
}

// `data` may be a plain value or a specifier for one; it goes into the event unresolved.
OSStatus Set(const AEDesc& what, const AEDesc& data) {
    AppleEvent event, reply;
    MakeEvent(event, reply);
    AEPutParamDesc(&event, keyDirectObject, &what);
    AEPutParamDesc(&event, 'data', &data);
    const OSStatus err = HandleSetDataEvent(&event, &reply, nullptr);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
    return err;
}

// The count is meaningful after noErr; the failing calls below check just the error.
OSStatus Count(const AEDesc& container, DescType elementClass, UInt32& count) {
    AppleEvent event, reply;
    MakeEvent(event, reply);
    AEPutParamDesc(&event, keyDirectObject, &container);
    AEPutParamPtr(&event, 'kocl', typeType, &elementClass, 4);
    const OSStatus err = HandleCountElementsEvent(&event, &reply, nullptr);
    AEGetParamPtr(&reply, keyDirectObject, typeUInt32, nullptr, &count, 4, nullptr);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
    return err;
}

HIRect Bounds(const AEDesc& window) {
    Desc spec, value;
    Property('pbnd', window, spec.d);
    // Zeroed so that the caller compares defined numbers even if nothing is written here.
    HIRect r{};
    EXPECT_EQ(Get(spec.d, value.d), noErr);
    CoerceDescDataExact(value.d, 'hirc', &r, sizeof r);
    return r;
}

class ObjectModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        // Host keys are read through the bundle's tables.
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "MyStrNums"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
        SInt32 code = 0;
        ASSERT_EQ(MyApplicationStartup(code), noErr);
        ASSERT_EQ(InstallObjectModelHandlers(code), noErr);
        EXPECT_EQ(code, -26);
        app_ = new MyApplication;
        ASSERT_EQ(app_->InitApplication(), noErr);
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib_), noErr);
    }
    void TearDown() override {
        // Windows go before the application. A null entry is a window that the test destroyed
        // itself.
        for (MyWindow* w : windows_)
            if (w != nullptr)
                w->Destroy();
        app_->Destroy();
        DisposeNibReference(nib_);
        MyApplicationShutdown();
        DisposeStringTables();
    }
    // The fixture keeps the window and destroys it in TearDown; entries stand in creation order.
    // It is shown at once because counting covers visible windows.
    MyWindow* MakeWindow(const char* title) {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib_, CFSTR("Doc"), &w), noErr);
        auto* window = new MyWindow;
        window->InitWindow(w, nullptr);
        window->SetTitle(String255(title));
        window->Show();
        windows_.push_back(window);
        return window;
    }
    MyApplication* app_ = nullptr;
    IBNibRef nib_ = nullptr;
    std::vector<MyWindow*> windows_;
};

TEST_F(ObjectModelTest, WindowsAreNamedBySmallStableIdentifiersThatEndWithTheirWindow) {
    Desc app, name, nothing;
    Property('pnam', app.d, name.d);
    EXPECT_EQ(Get(name.d, nothing.d), -1728) << "no window: the application answers no name";

    MyWindow* back = MakeWindow("Back");
    MyWindow* front = MakeWindow("Front");
    Desc first, firstAgain, second;
    WindowByIndex(1, first.d);
    // Getting a window answers another specifier, not data: asked by index, it comes back by ID.
    ASSERT_EQ(Get(first.d, firstAgain.d), noErr);
    ASSERT_EQ(firstAgain.d.descriptorType, OSType(typeObjectSpecifier));
    UInt32 id = 0, form = 0;
    AEGetKeyPtr(&firstAgain.d, 'seld', typeUInt32, nullptr, &id, 4, nullptr);
    AEGetKeyPtr(&firstAgain.d, 'form', typeEnumerated, nullptr, &form, 4, nullptr);
    // Four-character codes are padded, hence the two spaces.
    EXPECT_EQ(form, OSType('ID  '));
    EXPECT_GE(id, 1u);
    EXPECT_LT(id, 100u) << "a small number, not an address";
    EXPECT_EQ(FindScriptWindow(id), front->GetWindowRef());

    // The identifier resolves to the same window while it lives.
    Desc frontName, text;
    Property('pnam', firstAgain.d, frontName.d);
    ASSERT_EQ(Get(frontName.d, text.d), noErr);
    String255 title;
    GetDescText(text.d, title);
    EXPECT_EQ(title.Str(), "Front");
    WindowByIndex(2, second.d);
    EXPECT_NE(GetScriptWindowID(back->GetWindowRef()), id);

    // Counting: the visible windows of the application; elements of a
    // window, or of another class, cannot be counted.
    UInt32 count = 0;
    EXPECT_EQ(Count(app.d, 'cwin', count), noErr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Count(app.d, 'docu', count), -10010);
    EXPECT_EQ(Count(first.d, 'cwin', count), -10010);

    // Closed: its identifier names nothing, and no later window takes it.
    front->Destroy();
    // Without this TearDown would destroy the window a second time.
    windows_[1] = nullptr;
    Desc gone;
    // This specifier holds the ID. One by index 1 would now find Back instead of failing.
    EXPECT_EQ(Get(frontName.d, gone.d), -1728);
    MyWindow* later = MakeWindow("Later");
    EXPECT_NE(GetScriptWindowID(later->GetWindowRef()), id);
    EXPECT_EQ(FindScriptWindow(id), nullptr);
}

TEST_F(ObjectModelTest, BoundsAreSetAndReadBackAlsoFromAnotherWindowsBounds) {
    MakeWindow("One");
    MakeWindow("Two");
    Desc one, two, bounds, data;
    WindowByIndex(1, one.d);
    WindowByIndex(2, two.d);
    // All four numbers differ from those in the nib's frame, so an untouched window cannot pass.
    const HIRect wanted{{120, 140}, {500, 260}};
    AECreateDesc('hirc', &wanted, sizeof wanted, &data.d);
    Property('pbnd', one.d, bounds.d);
    ASSERT_EQ(Set(bounds.d, data.d), noErr);
    HIRect got = Bounds(one.d);
    EXPECT_EQ(got.origin.x, 120);
    EXPECT_EQ(got.size.width, 500);

    // The data is a specifier: it is evaluated before it is set.
    Desc twoBounds, twoBoundsSpec;
    Property('pbnd', two.d, twoBoundsSpec.d);
    // `bounds` is the specifier for the first window's bounds, not a rectangle. The handler has to
    // resolve it to 120, 140, 500, 260 before storing it.
    ASSERT_EQ(Set(twoBoundsSpec.d, bounds.d), noErr);
    got = Bounds(two.d);
    EXPECT_EQ(got.origin.y, 140);
    EXPECT_EQ(got.size.height, 260);
}

TEST_F(ObjectModelTest, PreferencesAreReadAndSetByNameWithAndWithoutHost) {
    struct Case {
        const char* name;
        DescType property;
        OSStatus get;
    } cases[] = {
        {"HTTPSVerifyCertificates", 'pTyp', noErr},
        {"HTTPSVerifyCertificates", 'pDef', noErr},
        {"HTTPSVerifyCertificates:ftp:h.example:*:*", 'pDef', -1728},
        {"NoSuchPreference", 'pcnt', -1728},
    };
    // These reads come before anything is set, so they see the preferences as SetUp left them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desc pref, prop, value;
        Preference(c.name, pref.d);
        Property(c.property, pref.d, prop.d);
        EXPECT_EQ(Get(prop.d, value.d), c.get);
        if (c.property == 'pTyp' && c.get == noErr) {
            OSType type = 0;
            AEGetDescData(&value.d, &type, 4);
            EXPECT_EQ(type, OSType('TypB'));
        }
    }
    // Set for every server, then for one host only; the default stays.
    Desc hostPref, hostValue, defaultPref, defaultValue, no, yes, got;
    Preference("HTTPSVerifyCertificates", defaultPref.d);
    Property('pcnt', defaultPref.d, defaultValue.d);
    MakeBooleanDesc(true, yes.d);
    ASSERT_EQ(Set(defaultValue.d, yes.d), noErr);
    Preference("HTTPSVerifyCertificates:ftp:h.example:*:*", hostPref.d);
    Property('pcnt', hostPref.d, hostValue.d);
    MakeBooleanDesc(false, no.d);
    ASSERT_EQ(Set(hostValue.d, no.d), noErr);
    // Starts as the opposite of what is expected, so a conversion that writes nothing fails the
    // check.
    Boolean b = true;
    ASSERT_EQ(Get(hostValue.d, got.d), noErr);
    GetDescBoolean(got.d, b);
    EXPECT_FALSE(b);
    Desc stillTrue, type;
    ASSERT_EQ(Get(defaultValue.d, stillTrue.d), noErr);
    // `b` is still false from the host's value, so true must come from this read.
    GetDescBoolean(stillTrue.d, b);
    EXPECT_TRUE(b);
    Property('pTyp', defaultPref.d, type.d);
    EXPECT_EQ(Set(type.d, no.d), -1728) << "only the contents can be set";

    // A class the program does not know.
    Desc app, selector, unknown, result;
    MakeMagnitudeDesc(1, selector.d);
    // The specifier is well formed; just its class is unknown, so the error comes from resolving
    // it.
    Specifier('docu', 'indx', selector.d, app.d, unknown.d);
    EXPECT_EQ(Get(unknown.d, result.d), -1728);
}

} // namespace
