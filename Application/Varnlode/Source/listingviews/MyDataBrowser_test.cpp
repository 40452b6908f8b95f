/*
 * Exercises a browser embedded in a real window: creation, item changes, the services copy,
 * commands, style switches and saved state. A small icon presentation, installed through
 * IconViewCreator, gives the browser something to switch to and records what it was asked. The
 * delegate keeps a log of the calls it receives, and most checks compare that log, the browser's
 * own answers and the preferences entry. The fixture clears the entry before and after each test,
 * because a browser takes up the style stored there when it is embedded.
 */
#include "listingviews/MyDataBrowser.h"

#include "CoreFoundation/CFNumber.h"
#include "listingviews/ListingViewsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using lvtest::FileListDelegate;
using Log = std::vector<std::string>;

// A second presentation for the style switches: it remembers the state it
// was given and whether it was asked to take the focus.
class TestIconView : public MyDataBrowserImplementation {
public:
    // The base class must set up the view first. The owner then comes from the event, where
    // CreateTestIconView has put the browser's pointer.
    OSStatus Initialize(HIViewRef view, EventRef event) override {
        OSStatus err = MyHIViewBase::Initialize(view, event);
        GetEventParameter(event, kBrowserParam, typeVoidPtr, nullptr, sizeof owner, nullptr, &owner);
        return err;
    }
    // Never nil, so a switch to this view leaves an entry under the icon key. SaveUserState
    // releases the dictionary.
    CFDictionaryRef CopyUserState() override {
        SInt32 one = 1;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, CFSTR("IconSize"), n);
        CFRelease(n);
        return d;
    }
    // Counts calls and ignores the contents, so even an empty dictionary counts as a restored
    // state.
    void SetUserState(CFDictionaryRef) override { restored++; }
    // Only notes the request; SetViewStyle makes it when the outgoing presentation had the focus.
    OSStatus SetFocus(ControlPartCode) override {
        focused = true;
        return noErr;
    }
    int restored = 0;
    bool focused = false;
};

HIObjectClassRef gIconClass = nullptr;
int gIconCreations = 0;
// While true the creator fails with memFullErr, which stands for a presentation that cannot be
// made.
bool gIconFails = false;

// Has the signature IconViewCreator expects. On failure `view` is left alone, so SetViewStyle's
// own nil stays in place.
OSStatus CreateTestIconView(MyDataBrowser* browser, MyDataBrowserImplementation*& view) {
    gIconCreations++;
    if (gIconFails)
        return memFullErr;
    return CreateBrowserView(
        CFSTR("com.tamvoro.test.iconview"),
        [](EventRef event, void* data) {
            // `data` is the browser passed below. The parameter holds the pointer itself, so the
            // address of the local is given, and the lambda needs no capture.
            SetEventParameter(event, kBrowserParam, typeVoidPtr, sizeof data, &data);
        },
        browser, view);
}

// What the services and copy commands ask of the items.
class TextDelegate : public FileListDelegate {
public:
    using FileListDelegate::FileListDelegate;
    // The newline after each name lets the copied text of several items be checked for both order
    // and completeness.
    void AppendItemText(DataBrowserItemID item, CFMutableStringRef text) override {
        CFStringAppendCString(text, (At(item)->name + "\n").c_str(), kCFStringEncodingUTF8);
    }
    // The item's id doubles as the pasteboard's item identifier, which lets the copy test tell
    // which item a flavor was put under.
    void AddItemFlavors(DataBrowserItemID item, PasteboardRef pasteboard) override {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
        PasteboardPutItemFlavor(pasteboard, PasteboardItemID(uintptr_t(item)), CFSTR("com.tamvoro.test.item"),
                                data, 0);
        CFRelease(data);
    }
    // Empty but not nil: SaveUserState removes the delegate's key for nil, so only a real
    // dictionary can show whether the key is written.
    CFDictionaryRef CopyUserState() override {
        return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }
    // The restoring test expects this entry to be the last in the log.
    void RestoreUserState(CFDictionaryRef) override { Log("delegate state"); }
};

// Gives each test a filled list browser, an empty delegate log and no stored state. The files
// outlive the delegate, and the delegate outlives the window with its browser.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lvtest::StartListingViews());
        // A function's static is initialised once, so the class is registered and the creator
        // installed for the first test only; the result is kept and checked by every later one.
        static bool registered = [] {
            IconViewCreator = CreateTestIconView;
            return RegisterHIViewSubclass(
                       CFSTR("com.tamvoro.test.iconview"), CFSTR("com.apple.hiview"),
                       [](MyHIViewBase*& object) -> OSStatus {
                           object = new TestIconView;
                           return noErr;
                       },
                       gIconClass) == noErr;
        }();
        ASSERT_TRUE(registered);
        gIconCreations = 0;
        gIconFails = false;
        // Must come before the browser is embedded, or a style left in the preferences would
        // decide which presentation it starts with.
        CFPreferencesSetAppValue(Key(), nullptr, kCFPreferencesCurrentApplication);
        files = lvtest::ParseLsListing(lvtest::SampleListing());
        window = NewTestWindow(Rect{100, 100, 400, 600});
        delegate = new TextDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        Fill();
    }
    // The window goes first, because its browser still calls the delegate, and the delegate works
    // on the files.
    void TearDown() override {
        DisposeWindow(window);
        delegate->Destroy();
        files->Destroy();
        CFPreferencesSetAppValue(Key(), nullptr, kCFPreferencesCurrentApplication);
    }
    // The key UserStateKey builds for a delegate named "Test Listing"; if the two differ, the
    // clearing and the stored-value checks miss the entry.
    static CFStringRef Key() { return CFSTR("MyDataBrowser Test Listing"); }
    // Adds the children of the root, which is item 0, and then empties the log so that a test sees
    // only what it causes itself.
    void Fill() {
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        browser->AddItems(0, UInt32(top.size()), top.data());
        delegate->log.clear();
    }
    // The preference entry's "ViewStyle" and whether it holds a key.
    SInt32 StoredStyle() {
        CFPropertyListRef v = CFPreferencesCopyAppValue(Key(), kCFPreferencesCurrentApplication);
        // Remains 0 when there is no entry or no style in it. The stored numbers run from 1 to 4,
        // so 0 cannot be mistaken for a style.
        SInt32 style = 0;
        if (v != nullptr) {
            CFTypeRef n = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), kViewStyleKey);
            if (n != nullptr)
                CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &style);
            CFRelease(v);
        }
        return style;
    }
    CFTypeRef StoredValue(CFStringRef key) {
        CFPropertyListRef v = CFPreferencesCopyAppValue(Key(), kCFPreferencesCurrentApplication);
        if (v == nullptr)
            return nullptr;
        CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), key);
        // The value belongs to the dictionary released just below, so it needs a reference of its
        // own. The caller releases what it gets.
        if (value != nullptr)
            CFRetain(value);
        CFRelease(v);
        return value;
    }

    FileInfoCollection* files = nullptr;
    WindowRef window = nullptr;
    TextDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
};

TEST_F(BrowserTest, ABrowserNeedsADelegateAndADescriptionDictionary) {
    MyDataBrowser* made = nullptr;
    EXPECT_EQ(CreateDataBrowser(delegate, String255("Nowhere.browser"), made), coreFoundationUnknownErr);
    EXPECT_EQ(CreateDataBrowser(delegate, String255("Array.browser"), made), coreFoundationUnknownErr);
    EXPECT_EQ(made, nullptr);
    EventRef event = nullptr;
    // Built by hand because NewDataBrowserInitEvent sets the delegate parameter even for a nil
    // delegate, and this case needs it to be absent.
    CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, 0, 0, &event);
    CFStringRef name = CFSTR("Listing.browser");
    SetEventParameter(event, kDataBrowserNameParam, typeCFStringRef, sizeof name, &name);
    HIObjectRef object = nullptr;
    // The name is present, so the missing delegate parameter is what stops the creation.
    EXPECT_EQ(HIObjectCreate(kDataBrowserClassID, event, &object), eventParameterNotFoundErr);
    ReleaseEvent(event);
}

TEST_F(BrowserTest, ANewBrowserIsAListThatAnswersItsOwnQuestions) {
    EXPECT_EQ(browser->GetViewStyle(), kListViewStyle);
    EXPECT_NE(dynamic_cast<ListView*>(browser->GetImplementation()), nullptr);
    // Item 0, the root, counts as an open container, while the folder "docs" starts closed.
    EXPECT_TRUE(browser->IsContainerOpen(0));
    EXPECT_FALSE(browser->IsContainerOpen(delegate->Named("docs")));
    EXPECT_FALSE(browser->HasSelection());
    HISize minimum = browser->GetMinimumSize();
    EXPECT_EQ(minimum.width, 200.0);
    EXPECT_EQ(minimum.height, 90.0);
    // TestIconView sets no minimum of its own, so the height of 90 checked next does not depend on
    // the list being shown.
    browser->SetViewStyle(kIconViewStyle);
    minimum = browser->GetMinimumSize();
    EXPECT_EQ(minimum.height, 90.0);
    // The presentation's view fills the browser and follows it.
    HIRect outer{}, inner{};
    browser->GetBounds(outer);
    browser->GetImplementation()->GetFrame(inner);
    EXPECT_EQ(inner.size.width, outer.size.width);
    EXPECT_EQ(inner.size.height, outer.size.height);
}

// The steps form one sequence over the same browser: "add it again" fails only because "add one"
// ran before it, and each removal acts on what earlier steps added. `status` is the expected
// result and `told` whether the delegate should hear of a change.
TEST_F(BrowserTest, AddingAndRemovingItemsThroughTheBrowserTellsTheDelegate) {
    browser->RemoveAll();
    DataBrowserItemID readme = delegate->Named("README"), docs = delegate->Named("docs");
    struct Step {
        const char* name;
        std::function<OSStatus()> act;
        OSStatus status;
        bool told;
    } steps[] = {
        {"add one", [&] { return browser->AddItem(0, readme); }, noErr, true},
        {"add it again fails and still tells", [&] { return browser->AddItem(0, readme); },
         errDataBrowserItemNotAdded, true},
        {"add several",
         [&] {
             // README is already in the browser at this point, so neither of these two ids repeats
             // it.
             DataBrowserItemID two[] = {docs, 8};
             return browser->AddItems(0, 2, two);
         },
         noErr, true},
        {"remove one",
         [&] {
             browser->RemoveItem(0, docs);
             return OSStatus(noErr);
         },
         noErr, true},
        {"remove every child: not told",
         [&] {
             browser->RemoveChildren(0);
             return OSStatus(noErr);
         },
         noErr, false},
        {"numbered items", [&] { return browser->AddNumberedItems(0, 3); }, noErr, true},
        {"remove all: not told",
         [&] {
             browser->RemoveAll();
             return OSStatus(noErr);
         },
         noErr, false},
        {"no numbered items", [&] { return browser->AddNumberedItems(0, 0); }, noErr, true},
    };
    for (const Step& s : steps) {
        delegate->log.clear();
        EXPECT_EQ(s.act(), s.status) << s.name;
        // Exactly one entry counts as told, so a step that should notify fails if it does so
        // twice.
        bool told = std::count(delegate->log.begin(), delegate->log.end(), "items changed") == 1;
        EXPECT_EQ(told, s.told) << s.name;
    }
}

TEST_F(BrowserTest, ServicesCopyPutsTheSelectedItemsTextUnderTheFirstOfThem) {
    PasteboardRef pasteboard = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &pasteboard), noErr);
    // Sends a service event to the browser's view as the system would. `types` is given only for
    // the request that collects the flavor types.
    auto send = [&](EventKind kind, CFMutableArrayRef types = nullptr) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassService, kind, 0, 0, &event);
        SetEventParameter(event, kEventParamPasteboardRef, typePasteboardRef, sizeof pasteboard, &pasteboard);
        if (types != nullptr)
            SetEventParameter(event, kEventParamServiceCopyTypes, typeCFMutableArrayRef, sizeof types,
                              &types);
        OSStatus err = SendEventToEventTarget(event, GetControlEventTarget(browser->GetView()));
        ReleaseEvent(event);
        return err;
    };
    // With no selection the event is declined, which leaves it for another handler.
    EXPECT_EQ(send(kEventServiceCopy), eventNotHandledErr) << "nothing selected";
    // README is put first on purpose: the display order differs from this order, and the checks
    // below can tell which of them the copy follows.
    DataBrowserItemID three[] = {delegate->Named("README"), delegate->Named("docs"),
                                 delegate->Named("empty.txt")};
    browser->SetSelection(3, three);
    EXPECT_EQ(send(kEventServiceCopy), noErr);
    // One text, then each item's own flavor under its own id.
    ItemCount count = 0;
    PasteboardGetItemCount(pasteboard, &count);
    // The text shares the first item's identifier; had it been put under one of its own there
    // would be four.
    ASSERT_EQ(count, 3u);
    PasteboardItemID id = nullptr;
    PasteboardGetItemIdentifier(pasteboard, 1, &id);
    EXPECT_EQ(DataBrowserItemID(uintptr_t(id)), delegate->Named("docs")) << "the first in display order";
    CFDataRef text = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavorData(pasteboard, id, CFSTR("public.utf8-plain-text"), &text), noErr);
    // Each name comes once with its newline, in the order shown on screen and not the order
    // selected.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(text)), size_t(CFDataGetLength(text))),
        "docs\nempty.txt\nREADME\n");
    CFRelease(text);
    CFArrayRef flavors = nullptr;
    PasteboardCopyItemFlavors(pasteboard, id, &flavors);
    EXPECT_EQ(CFArrayGetCount(flavors), 2); // its own flavor beside the text
    CFRelease(flavors);
    CFMutableArrayRef types = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Only the types are asked for here; the count matches the two flavors found on the first
    // item.
    EXPECT_EQ(send(kEventServiceGetTypes, types), noErr);
    EXPECT_EQ(CFArrayGetCount(types), 2);
    CFRelease(types);
    CFRelease(pasteboard);
}

// An unknown command has to be refused by both calls, since claiming it would keep it from the
// window.
TEST_F(BrowserTest, ACommandNobodyTakesTravelsOnToTheWindow) {
    HICommandExtended command{};
    command.commandID = 'Abcd';
    EXPECT_FALSE(browser->UpdateCommandStatus(command));
    EXPECT_FALSE(browser->HandleCommand(command, 0, 0));
    command.commandID = kShowAsIconsCommand; // the delegate's own
    EXPECT_TRUE(browser->HandleCommand(command, 0, 0));
    // Shows that the command reached the delegate and that its SetViewStyle took effect, not
    // merely that it was reported as handled.
    EXPECT_EQ(browser->GetViewStyle(), kIconViewStyle);
}

TEST_F(BrowserTest, SwitchingStylesReplacesThePresentationAndKeepsEachStylesState) {
    // Asking for the current style, an unknown one, or one whose
    // presentation cannot be made changes nothing.
    browser->SetViewStyle(kListViewStyle);
    browser->SetViewStyle('abcd');
    // The creator is reached but fails, so SetViewStyle returns before the delegate or the old
    // items are touched.
    gIconFails = true;
    browser->SetViewStyle(kIconViewStyle);
    gIconFails = false;
    EXPECT_EQ(browser->GetViewStyle(), kListViewStyle);
    EXPECT_EQ(delegate->log, Log{});
    EXPECT_EQ(StoredStyle(), 0) << "nothing written";
    EXPECT_EQ(browser->CountItems(), 10u);

    // Good only until the switch below, which releases this presentation.
    MyDataBrowserImplementation* list = browser->GetImplementation();
    // Given the focus so that the switch has one to hand over; SetViewStyle asks the old
    // presentation before removing it.
    list->SetFocus(kControlFocusNextPart);
    ASSERT_TRUE(list->HasFocus());
    browser->SetViewStyle(kIconViewStyle);
    // The will-change entry comes before the removals, as the delegate is told before RemoveAll.
    EXPECT_EQ(delegate->log.front(), "style will change");
    // Ten matches the count of items taken above, one removal for each.
    EXPECT_EQ(std::count_if(delegate->log.begin(), delegate->log.end(),
                            [](const std::string& l) { return l.rfind("removed", 0) == 0; }),
              10)
        << "the old presentation's items go before it does";
    EXPECT_EQ(delegate->log.back(), "style changed");
    // RemoveAll reports the single removals but no general change, so the whole switch leaves no
    // such entry.
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "items changed"), 0);
    auto* icons = dynamic_cast<TestIconView*>(browser->GetImplementation());
    ASSERT_NE(icons, nullptr);
    EXPECT_TRUE(icons->focused) << "the list had the focus";
    EXPECT_EQ(browser->CountItems(), 0u) << "the new presentation starts empty";
    // 1 is the icon view's number in ViewStyleNumber.
    EXPECT_EQ(StoredStyle(), 1);
    // The switch stores the state of the presentation coming in, not of the one going out, so the
    // list's key is still absent.
    CFTypeRef earlierList = StoredValue(kListViewUserStateKey);
    EXPECT_EQ(earlierList, nullptr) << "the list never stored its state before";
    CFTypeRef iconState = StoredValue(kIconViewUserStateKey);
    EXPECT_NE(iconState, nullptr);
    if (iconState != nullptr)
        CFRelease(iconState);

    // Coming back makes the list the incoming presentation, and this time its state is written.
    browser->SetViewStyle(kListViewStyle);
    EXPECT_EQ(StoredStyle(), 2);
    CFTypeRef listState = StoredValue(kListViewUserStateKey);
    ASSERT_NE(listState, nullptr);
    EXPECT_NE(CFDictionaryGetValue(static_cast<CFDictionaryRef>(listState), kDataBrowserUserStateKey),
              nullptr);
    CFRelease(listState);
    EXPECT_EQ(StoredValue(kDelegateUserStateKey), nullptr)
        << "the preferences never hold the delegate's state";
    // CreateUserState asks for the delegate's part and StoreUserState does not, which accounts for
    // the difference between these two checks.
    CFMutableDictionaryRef full = browser->CreateUserState();
    EXPECT_NE(CFDictionaryGetValue(full, kDelegateUserStateKey), nullptr);
    CFRelease(full);
}

TEST_F(BrowserTest, RestoringAStateSwitchesFirstThenAppliesWhatIsSavedForTheStyle) {
    // Makes a state with the given style number and a usable icon and delegate entry, but a string
    // where the list's dictionary belongs, so restoring into the list has to pass over it. The
    // caller releases the result.
    auto state = [](SInt32 style) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        // The same number type that SaveUserState writes.
        CFIndex n = style;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberCFIndexType, &n);
        CFDictionarySetValue(d, kViewStyleKey, number);
        CFRelease(number);
        CFDictionaryRef empty = CFDictionaryCreate(
            nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, kIconViewUserStateKey, empty);
        CFDictionarySetValue(d, kDelegateUserStateKey, empty);
        CFDictionarySetValue(d, kListViewUserStateKey, CFSTR("not a dictionary"));
        CFRelease(empty);
        return d;
    };
    // The cases share one browser, so the one that leaves the list comes last. 0 and 5 lie just
    // outside the accepted 1 to 4.
    struct Case {
        const char* name;
        SInt32 style;
        OSType after;
        int iconRestored;
    } cases[] = {
        {"style 0 keeps the list", 0, kListViewStyle, 0},
        {"style 5 keeps the list", 5, kListViewStyle, 0},
        {"style 1 switches, then the icon state", 1, kIconViewStyle, 1},
    };
    for (const Case& c : cases) {
        delegate->log.clear();
        CFMutableDictionaryRef d = state(c.style);
        browser->RestoreUserState(d);
        // Released at once; the checks below rely on what was applied and not on the dictionary.
        CFRelease(d);
        EXPECT_EQ(browser->GetViewStyle(), c.after) << c.name;
        auto* icons = dynamic_cast<TestIconView*>(browser->GetImplementation());
        // With the list in place the cast gives nil and the count is taken as 0. For style 1 the
        // view is new, so a count of 1 means that the state was applied once, after the switch.
        EXPECT_EQ(icons != nullptr ? icons->restored : 0, c.iconRestored) << c.name;
        // The delegate's part is restored last, after any entries the switch itself made, and also
        // when the style number was refused.
        EXPECT_EQ(delegate->log.back(), "delegate state") << c.name;
    }
    EXPECT_EQ(StoredStyle(), 1) << "the switch wrote the new style";

    // A stored value of the wrong type is ignored, then replaced.
    CFPreferencesSetAppValue(Key(), CFSTR("junk"), kCFPreferencesCurrentApplication);
    // The string is discarded and the restore gets nil, so the browser stays on icons and the next
    // line is a real switch that stores again.
    browser->LoadUserState();
    browser->SetViewStyle(kListViewStyle);
    // StoreUserState could not copy the string, so it began a new dictionary, which now holds the
    // list's number.
    EXPECT_EQ(StoredStyle(), 2);
    // Two panes of one name share one entry.
    auto* twin = new TextDelegate(files);
    MyDataBrowser* other = lvtest::EmbedBrowser(window, twin);
    // Takes up the 2 stored just above, as its delegate has the same name.
    EXPECT_EQ(other->GetViewStyle(), kListViewStyle);
    // Stores 1 under the shared key. A browser reads the entry when it is embedded, so the third
    // one, made after this, starts as icons.
    browser->SetViewStyle(kIconViewStyle);
    MyDataBrowser* third = lvtest::EmbedBrowser(window, twin);
    EXPECT_EQ(third->GetViewStyle(), kIconViewStyle);
    // Both browsers use `twin`, so they are removed before it is destroyed; TearDown knows only
    // the fixture's own delegate.
    lvtest::RemoveBrowser(other);
    lvtest::RemoveBrowser(third);
    twin->Destroy();
}

} // namespace
