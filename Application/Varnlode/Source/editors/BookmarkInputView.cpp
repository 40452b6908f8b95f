/*
 * Runs the bookmark form: it turns a protocol and action into a stack of components and keeps one
 * working bookmark in step with their fields. The creators pass their input as event parameters,
 * Initialize settles the starting bookmark and the kinds, and BuildComponents makes and loads the
 * components the layout table names. Later events lead to Validate, which stores the fields and
 * refreshes title, toolbar and buttons, or to ChangeProtocolAndAction, which rebuilds the form. A
 * rebuild loads from the working bookmark, so the fields must be stored before their components
 * go.
 */
#include "editors/BookmarkInputView.h"

#include "HIToolbox/MacWindows.h"
#include "browser/OpeningWindows.h"
#include "browser/VarnlodeViewDelegate.h"
#include "browser/VarnlodeWindow.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/StartupRegistry.h"
#include "editors/BIAuthenticationView.h"
#include "editors/BIComponentView.h"
#include "editors/BIInfoView.h"
#include "editors/BIModeViews.h"
#include "editors/BIPathView.h"
#include "editors/BIPlacardViews.h"
#include "editors/BIProtocolView.h"
#include "editors/BIServerView.h"
#include "editors/BookmarkInputLayout.h"
#include "model/BookmarkSchedules.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/InsetButtons.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

HIObjectClassRef gPaneClass = nullptr;

// The English text is both the key and the fallback, so a text without a translation shows in
// English. The caller owns the result and releases it.
CFStringRef InputLocalized(CFStringRef english) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
}

OSStatus PaneStartup(SInt32& component) {
    component = kBookmarkInputStartupCode;
    return RegisterHIViewSubclass(kBookmarkInputPaneClassID, CFSTR("com.apple.hiview"),
                                  BookmarkInputView::Construct, gPaneClass);
}

void PaneShutdown() {
    UnregisterHIObjectClass(gPaneClass);
}

// Takes the arguments through the callback's void pointer, since a lambda passed there captures
// nothing.
struct FileFill {
    const FileSpec* file;
    ProtocolKind protocol;
    ActionKind action;
};

// A kind of 0 means "not given" and sets no parameter. Initialize then reads 0 back and chooses
// the kind itself. The first error ends the filling.
OSStatus FillKinds(EventRef event, ProtocolKind protocol, ActionKind action) {
    OSStatus err = protocol != 0 ? SetEventParamSInt32(event, kInputProtocolParam, protocol) : noErr;
    if (err == noErr && action != 0)
        err = SetEventParamSInt32(event, kInputActionParam, action);
    return err;
}

// A local place names no server to start a form from: its item can only be
// the local side of what the form describes. An upload takes the item
// itself, a mirror, net disk or auto upload a folder (a file's own folder);
// other actions take nothing from it.
Boolean LocalItemForAction(const SafeString& url, ActionKind action, FileSpec& item) {
    Boolean folder = false;
    switch (action) {
    case kActionUP:
        return FileURLToFileSpec(url, item, folder) == noErr;
    case kActionMU:
    case kActionMB:
    case kActionMD:
    case kActionNU:
    case kActionNB:
    case kActionND:
    case kActionNA: {
        if (FileURLToFileSpec(url, item, folder) != noErr)
            return false;
        if (folder)
            return true;
        // For a file the parent is tried instead: an item "b.txt" in the folder "a" gives "a". The
        // item may already hold the file when this step fails, so it counts only when the result
        // is true.
        String2502 parent;
        return GetParentFolderURL(url, parent) && FileURLToFileSpec(parent, item, folder) == noErr && folder;
    }
    default:
        return false;
    }
}

// A missing event and a parameter that cannot be read both give 0, the value Initialize takes as
// "no kind given".
SInt32 ParamOrZero(EventRef event, EventParamName name) {
    SInt32 value = 0;
    if (event == nullptr ||
        GetEventParameter(event, name, typeSInt32, nullptr, sizeof value, nullptr, &value) != noErr)
        return 0;
    return value;
}

} // namespace

OSStatus BookmarkInputView::Construct(MyHIViewBase*& object) {
    // Running out of memory must come back as a status, as the caller expects an OSStatus and not
    // an exception.
    object = new (std::nothrow) BookmarkInputView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

BookmarkInputView* GetBookmarkInputView(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    // The toolbox cast answers null for a view of another class. The pointer it gives is read as
    // the common base first, and the C++ cast then finds the pane from there.
    void* data = HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kBookmarkInputPaneClassID);
    return data != nullptr ? dynamic_cast<BookmarkInputView*>(static_cast<MyHIViewBase*>(data)) : nullptr;
}

// Gives null when there is no front window, no selected pane or no target bookmark. Otherwise the
// caller owns the bookmark and has to release it.
BookmarkRecord CopyStartingBookmark() {
    VarnlodeWindow* window = nullptr;
    if (!FindFrontVarnlodeWindow(window) || window == nullptr)
        return nullptr;
    VarnlodeView* pane = window->GetSelectedPane();
    return pane != nullptr && pane->HasTargetBookmark() ? pane->CopyTargetBookmark() : nullptr;
}

// ---- Creation ----

OSStatus NewBookmarkInputView(CFDictionaryRef bookmark, ProtocolKind protocol, ActionKind action,
                              BookmarkInputView*& pane) {
    // The struct lives on this call's stack, so the callback that reads it must not be kept for
    // later.
    struct Fill {
        CFDictionaryRef bookmark;
        ProtocolKind protocol;
        ActionKind action;
    } fill{bookmark, protocol, action};
    VarnlodeView* made = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kBookmarkInputPaneClassID,
        [](EventRef event, void* data) {
            auto* f = static_cast<Fill*>(data);
            // The event carries the reference itself, so SetEventParameter gets the address of a
            // variable holding it and the size of a pointer.
            CFTypeRef b = f->bookmark;
            OSStatus e = b != nullptr
                             ? SetEventParameter(event, kComponentBookmarkParam, typeCFTypeRef, sizeof b, &b)
                             : noErr;
            return e == noErr ? FillKinds(event, f->protocol, f->action) : e;
        },
        &fill, made);
    pane = err == noErr ? static_cast<BookmarkInputView*>(made) : nullptr;
    return err;
}

// The bookmark travels under the edit parameter, which is what makes IsEditing true later. No
// kinds go along: Initialize takes them from the bookmark's URL. With a null bookmark no parameter
// is set and the pane starts as one for a new bookmark.
OSStatus NewBookmarkInputViewForEdit(CFDictionaryRef bookmark, BookmarkInputView*& pane) {
    VarnlodeView* made = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kBookmarkInputPaneClassID,
        [](EventRef event, void* data) {
            CFTypeRef b = data;
            return b != nullptr ? SetEventParameter(event, kInputEditParam, typeCFTypeRef, sizeof b, &b)
                                : OSStatus(noErr);
        },
        const_cast<void*>(static_cast<const void*>(bookmark)), made);
    pane = err == noErr ? static_cast<BookmarkInputView*>(made) : nullptr;
    return err;
}

OSStatus NewBookmarkInputViewForFile(const FileSpec& file, ProtocolKind protocol, ActionKind action,
                                     BookmarkInputView*& pane) {
    FileFill fill{&file, protocol, action};
    VarnlodeView* made = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kBookmarkInputPaneClassID,
        [](EventRef event, void* data) {
            auto* f = static_cast<FileFill*>(data);
            // Here the event gets the bytes of the FileSpec, not a reference, and Initialize
            // checks their size. The kinds are set even when they are 0, which reads the same as a
            // missing parameter.
            OSStatus e = SetEventParameter(event, kInputFileParam, typeVoidPtr, sizeof(FileSpec), f->file);
            if (e == noErr)
                e = SetEventParamSInt32(event, kInputProtocolParam, f->protocol);
            return e == noErr ? SetEventParamSInt32(event, kInputActionParam, f->action) : e;
        },
        &fill, made);
    pane = err == noErr ? static_cast<BookmarkInputView*>(made) : nullptr;
    return err;
}

// ---- The pane ----

void BookmarkInputView::Destroy() {
    // The handler goes first, so that it cannot be called for a pane whose fields are already
    // released.
    if (pasteHandler != nullptr)
        RemoveEventHandler(pasteHandler);
    pasteHandler = nullptr;
    SafeCFRelease(workingBookmark);
    SafeCFRelease(editedBookmark);
    SafeCFRelease(layoutTable);
    SafeCFRelease(title);
    // Wiped before the pane's memory goes, as the fields' own texts are.
    std::fill(std::begin(carriedPassword.chars), std::end(carriedPassword.chars), 0);
    carriedPassword.length = 0;
    // Cleared before the base class takes its own part down, so that a question asked of the pane
    // meanwhile finds null and not a released object.
    workingBookmark = editedBookmark = nullptr;
    layoutTable = nullptr;
    title = nullptr;
    container = scrollView = nullptr;
    VarnlodeView::Destroy();
}

OSStatus BookmarkInputView::Initialize(HIViewRef theView, EventRef event) {
    // The fields are set before the base class is initialized, because a failure there returns at
    // once and Destroy later looks at them. With "initialized" false, SetModified drops the
    // changes that building the form reports.
    workingBookmark = editedBookmark = nullptr;
    valid = initialized = false;
    container = scrollView = nullptr;
    layoutTable = nullptr;
    title = nullptr;
    pasteHandler = nullptr;
    OSStatus err = VarnlodeView::Initialize(theView, event);
    if (err != noErr)
        return err;
    AddEventType(kEventClassBookmarkInput, kEventComponentValueChanged);
    AddEventType(kEventClassBookmarkInput, kEventComponentProtocolChanged);
    AddEventType(kEventClassInsetButton, kEventInsetButtonGetMenu);

    CFTypeRef given = nullptr;
    if (event != nullptr &&
        GetEventParameter(event, kInputEditParam, typeCFTypeRef, nullptr, sizeof given, nullptr, &given) ==
            noErr &&
        given != nullptr) {
        // The edit parameter wins over a plain bookmark. The original is retained and left as it
        // is, while the form works on a copy, so typing does not reach the caller's bookmark.
        editedBookmark = static_cast<BookmarkRecord>(const_cast<void*>(CFRetain(given)));
        workingBookmark = ::CopyBookmark(editedBookmark);
    } else if (event != nullptr &&
               GetEventParameter(event, kComponentBookmarkParam, typeCFTypeRef, nullptr, sizeof given,
                                 nullptr, &given) == noErr &&
               given != nullptr) {
        workingBookmark = ::CopyBookmark(static_cast<CFDictionaryRef>(given));
    }
    ProtocolKind protocol = ParamOrZero(event, kInputProtocolParam);
    ActionKind action = ParamOrZero(event, kInputActionParam);

    String2502 url;
    FileSpec localItem{};
    Boolean hasLocalItem = false;
    if (workingBookmark == nullptr) {
        // The copy belongs to this block: it either becomes the working bookmark or is released at
        // the block's end.
        if (BookmarkRecord start = CopyStartingBookmark()) {
            ProtocolKind p = 0;
            ActionKind a = 0;
            String255 host, user, password;
            String2502 path;
            if (BookmarkGetURL(start, url) && IsFileProtocol(URLCodeProtocol(url))) {
                // There is no working bookmark to put the item in yet, so it is only remembered.
                // It is set further down, once an empty record has been made.
                hasLocalItem = LocalItemForAction(url, action, localItem);
                url.Assign("");
            } else if (BookmarkGetURL(start, url) && ParseURL(url, p, a, host, path, user, password)) {
                // The front window gives the place, not the name of what it
                // shows or has selected: the new item is named as its form
                // describes it. The port and the login are the place's
                // service's: a form of another service (a web download from
                // an FTP listing) takes the server alone.
                const Boolean otherService =
                    protocol != 0 && DefaultPortForProtocol(protocol) != DefaultPortForProtocol(p);
                if (otherService) {
                    // The port is split off the host and dropped: "server:2121" goes on as
                    // "server".
                    UInt16 port = 0;
                    SplitHostPort(host, port);
                    user.length = 0;
                    password.length = 0;
                }
                BuildURL(url, protocol != 0 ? protocol : p, action != 0 ? action : a, host, path, user,
                         password, kURLPasswordMode);
                // The rebuilt URL is parsed again, so that the kinds taken over are those the URL
                // really holds. If it does not parse, the front window's bookmark is not used and
                // an empty record takes its place.
                if (ParseURL(url, p, a, host, path, user, password)) {
                    protocol = p;
                    action = a;
                    BookmarkSetTitle(start, nullptr);
                    // Within the same service the bookmark keeps its own URL, and the wanted kinds
                    // reach the form through the two variables instead.
                    if (otherService)
                        BookmarkSetURL(start, url);
                    workingBookmark = start;
                }
            }
            if (workingBookmark != start)
                CFRelease(start);
        }
    }
    if (workingBookmark == nullptr)
        workingBookmark = NewBookmarkRecord();
    if (workingBookmark == nullptr)
        return memFullErr;
    if (hasLocalItem)
        BookmarkSetFile(workingBookmark, localItem);
    Boolean hasURL = BookmarkGetURL(workingBookmark, url);
    // Kinds that are still 0 come from the bookmark's URL. Without a URL they are the default
    // protocol and kActionLI, so a form can be chosen for an empty record too.
    if (protocol == 0)
        protocol = hasURL ? URLCodeProtocol(url) : GetDefaultProtocol();
    if (action == 0)
        action = hasURL ? URLCodeAction(url) : kActionLI;

    FileSpec hint;
    ByteCount size = 0;
    // The file is set after the kinds are settled, so it has no say in them. The size check
    // refuses a parameter that does not fill a whole FileSpec.
    if (event != nullptr &&
        GetEventParameter(event, kInputFileParam, typeVoidPtr, nullptr, sizeof hint, &size, &hint) == noErr &&
        size == sizeof hint)
        BookmarkSetFile(workingBookmark, hint);

    // BuildComponents looks its components up in this table, so it must be read first.
    err = ReadDictionaryResource(String255("BookmarkInput.plist"), layoutTable);
    if (err != noErr)
        return err;

    if ((err = AddSystemSubview(view, CFSTR("com.apple.HIScrollView"), scrollView)) != noErr)
        return err;
    BindToSuperviewSides(scrollView);
    err = NewComponentBaseView(container);
    if (err != noErr)
        return err;
    err = HIViewAddSubview(scrollView, container);
    if (err != noErr) {
        // The container did not get into the view hierarchy, so it has to be released by hand
        // here.
        CFRelease(container);
        container = nullptr;
        return err;
    }
    HIViewSetVisible(container, true);
    BuildComponents(protocol, action);
    Validate();
    // Set last, so that the changes reported while the form was built and loaded do not mark an
    // edited bookmark as modified.
    initialized = true;
    return noErr;
}

OSStatus BookmarkInputView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    EventClass eventClass = GetEventClass(event);
    EventKind kind = GetEventKind(event);
    if (eventClass == kEventClassBookmarkInput && kind == kEventComponentValueChanged) {
        Validate();
        SetModified(true);
        return noErr;
    }
    if (eventClass == kEventClassBookmarkInput && kind == kEventComponentProtocolChanged) {
        ChangeProtocolAndAction(ParamOrZero(event, kComponentProtocolParam),
                                ParamOrZero(event, kComponentActionParam));
        return noErr;
    }
    if (eventClass == kEventClassInsetButton && kind == kEventInsetButtonGetMenu) {
        MenuRef menu = nullptr;
        // The menu follows the working bookmark: one nib menu for a bookmark that has a schedule,
        // another for one that has none. If it cannot be made, the event goes back without a menu
        // but still as handled.
        if (CreateMenuFromNibFile(
                String255("Queue"),
                String255(BookmarkHasSchedule(workingBookmark) ? "EditSchedule" : "AddSchedule"),
                menu) == noErr &&
            menu != nullptr) {
            SetEventParameter(event, kEventParamInsetButtonMenu, typeMenuRef, sizeof menu, &menu);
            ReleaseMenu(menu);
        }
        return noErr;
    }
    return VarnlodeView::HandleEvent(call, event);
}

void BookmarkInputView::ChangeProtocolAndAction(ProtocolKind protocol, ActionKind action) {
    WindowRef window = GetWindow();
    ControlRef focus = nullptr;
    ControlID focusID{0, 0};
    // The focused control goes away with the rebuild, so its ID is kept and looked up in the new
    // form. The climb through the superviews makes sure the focus was inside the form; otherwise
    // the signature stays 0 and the focus is left alone.
    if (window != nullptr && GetKeyboardFocus(window, &focus) == noErr)
        for (HIViewRef v = focus; v != nullptr; v = HIViewGetSuperview(v))
            if (v == container) {
                GetControlID(focus, &focusID);
                break;
            }
    // The new form is loaded from the bookmark: it first takes what the
    // fields hold now. A field's change is told through the queue, behind
    // this rebuild when it was asked for first (text set by a screen reader
    // straight after a pop-up's new item), and would be lost with its field.
    Validate();
    // A server field left empty shows a storage service's default host as
    // its placeholder, which the bookmark's URL then holds: no server of
    // the user's.
    Boolean serverWasPlaceholder = false;
    // The walk keeps its place in the container, so it is reset before each loop.
    ComponentBaseViewResetIteration(container);
    for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);) {
        if (auto* server = dynamic_cast<BIServerView*>(GetComponentView(c))) {
            SafeStr<2502> host;
            GetControlTextString(server->FindControl(kServerHostFieldID), host);
            serverWasPlaceholder = host.Empty() && !server->GetDefaultHost().Empty();
            // A text the user typed is remembered beyond this one change. A placeholder does not
            // overwrite it.
            if (!serverWasPlaceholder) {
                typedHost.Assign(host.View().data(), host.View().size());
                GetControlTextString(server->FindControl(kServerPortFieldID), typedPort);
            }
        }
        // A form without an authentication component leaves the carried password as it was, so the
        // password outlasts a change through such a form.
        if (auto* authentication = dynamic_cast<BIAuthenticationView*>(GetComponentView(c)))
            GetControlPasswordString(authentication->FindControl(kPasswordFieldID), carriedPassword);
    }
    ComponentBaseViewResetIteration(container);
    for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);)
        ComponentSetProtocolAndAction(c, protocol, action);
    BuildComponents(protocol, action);

    ComponentBaseViewResetIteration(container);
    for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);) {
        auto* server = dynamic_cast<BIServerView*>(GetComponentView(c));
        // Say "files" was typed, then a service with a default host was chosen and its field left
        // empty. On the change to a form without a default host, the bookmark's URL still holds
        // that default, so "files" and its port are put back over it.
        if (server != nullptr && serverWasPlaceholder && server->GetDefaultHost().Empty()) {
            SetControlTextString(server->FindControl(kServerHostFieldID), typedHost);
            SetControlTextString(server->FindControl(kServerPortFieldID), typedPort);
        }
        auto* authentication = dynamic_cast<BIAuthenticationView*>(GetComponentView(c));
        HIViewRef password =
            authentication != nullptr ? authentication->FindControl(kPasswordFieldID) : nullptr;
        SafeStr<255> shown;
        GetControlPasswordString(password, shown);
        // A password the new form loaded from the bookmark wins; the carried one fills only an
        // empty field.
        if (password != nullptr && shown.Empty() && !carriedPassword.Empty())
            SetControlPasswordString(password, carriedPassword);
    }
    HIViewRef refocus = nullptr;
    if (focusID.signature != 0 && HIViewFindByID(container, focusID, &refocus) == noErr && refocus != nullptr)
        SetKeyboardFocus(window, refocus, kControlFocusNextPart);
    // The host, port and password were put back after BuildComponents had stored the fields, so
    // they are stored once more.
    Validate();
    SetModified(true);
}

OSStatus BookmarkInputView::GetOptimalBounds(HISize& size) {
    size = HISize{640, 480};
    return noErr;
}

// The caller gets its own copy to release, or null when the form has no title.
CFStringRef BookmarkInputView::GetTitle() {
    return title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
}

IconRef BookmarkInputView::GetIcon() {
    ActionKind action = GetActionKind();
    OSType type = 'Glob';
    // The range tests rest on the order of the action constants: a constant added between the two
    // ends takes that range's icon. An action that no test matches keeps 'Glob'.
    if (action >= kActionNU && action <= kActionDD)
        type = 'Ndik';
    else if (action == kActionNA || action == kActionAU)
        type = 'Auto';
    else if (action == kActionDN || action == kActionDW)
        type = 'Down';
    else if (action == kActionUP)
        type = 'Uplo';
    else if (action >= kActionMU && action <= kActionMD)
        type = 'Mirr';
    else if (action == kActionTM)
        type = 'Term';
    return GetCachedIconRef('Varn', type);
}

// The result stays null when the form has no such button, and callers check for that.
HIViewRef BookmarkInputView::FindButton(SInt32 id) {
    HIViewRef found = nullptr;
    HIViewFindByID(view, HIViewID{kBookmarkInputButtonSignature, id}, &found);
    return found;
}

ControlRef BookmarkInputView::GetDefaultButton() {
    HIViewRef ok = FindButton(kOKButtonID);
    // UpdateButtons enables OK only for a valid form, so an invalid one has no default button.
    return ok != nullptr && IsControlEnabled(ok) ? ok : nullptr;
}

ControlRef BookmarkInputView::GetCancelButton() {
    HIViewRef cancel = FindButton(kCancelButtonID);
    // Latent visibility is the button's own setting, whatever its superviews show. The button
    // therefore counts while the pane itself is hidden.
    return cancel != nullptr && HIViewIsLatentlyVisible(cancel) ? cancel : nullptr;
}

Boolean BookmarkInputView::HasBookmark() {
    // The result of the last Validate; the components are not asked again.
    return valid;
}

BookmarkRecord BookmarkInputView::CopyBookmark() {
    return valid ? ::CopyBookmark(workingBookmark) : nullptr;
}

// Gives nothing while editing or for an action other than kActionLI. A bookmark with a service
// type is copied whole, valid or not. Otherwise a plain "newlisting" place is returned, without
// what was typed into the fields. The caller owns the result.
BookmarkRecord BookmarkInputView::CopyPaneBookmark() {
    if (IsEditing() || GetActionKind() != kActionLI)
        return nullptr;
    if (CFStringRef type = BookmarkCopyServiceType(workingBookmark)) {
        CFRelease(type);
        return ::CopyBookmark(workingBookmark);
    }
    String2502 url;
    BuildURL(url, kProtocolPlace, kActionOT, String255("newlisting"), String2502(), String255(), String255(),
             kURLPasswordMode);
    return NewBookmarkRecordWithURL(url);
}

// Validating and rebuilding may call this freely: the flag is passed on only once the pane is set
// up, and only for a bookmark that is being edited.
void BookmarkInputView::SetModified(Boolean value) {
    if (initialized && IsEditing())
        VarnlodeView::SetModified(value);
}

void BookmarkInputView::BuildComponents(ProtocolKind protocol, ActionKind action) {
    ComponentBaseViewRemoveAll(container);
    CFDictionaryRef group = nullptr, entry = nullptr;
    // A pair the table does not serve falls back to the default protocol with kActionLI. If that
    // has no layout either, the entry stays null, the getters give null, and only the protocol and
    // buttons components remain.
    if (!FindLayout(protocol, action, group, entry)) {
        protocol = GetDefaultProtocol();
        action = kActionLI;
        FindLayout(protocol, action, group, entry);
    }
    SafeCFRelease(title);
    title = nullptr;
    if (IsEditing()) {
        title = BookmarkGetTitle(workingBookmark);
    } else if (CFStringRef windowTitle = LayoutString(entry, kBookmarkInputWindowTitleKey)) {
        title = InputLocalized(windowTitle);
    }
    // The protocol component has to stay first, because GetProtocol and GetActionKind ask the
    // container's first component.
    std::vector<CFStringRef> ids{kProtocolComponentClassID};
    if (CFArrayRef names = LayoutArray(entry, kBookmarkInputComponentsKey))
        for (CFIndex i = 0; i < CFArrayGetCount(names); ++i) {
            CFTypeRef name = CFArrayGetValueAtIndex(names, i);
            if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID())
                ids.push_back(static_cast<CFStringRef>(name));
        }
    ids.push_back(kButtonsComponentClassID);
    for (CFStringRef id : ids) {
        HIViewRef component = nullptr;
        // A component that cannot be made is left out; the others show.
        if (CreateComponentView(id, layoutTable, workingBookmark, protocol, action, component) != noErr)
            continue;
        ComponentLoad(component, workingBookmark);
        ComponentBaseViewAdd(container, component);
        HIViewSetVisible(component, true);
    }
    ComponentBaseViewLayout(container);
    SizeContainer();
    // AllowsSchedule reads the action from the components, so this comes after they are made. A
    // schedule left over from another action is removed and not saved unseen.
    if (!AllowsSchedule() && BookmarkHasSchedule(workingBookmark))
        BookmarkSetSchedule(workingBookmark, nullptr);
    Validate();
    SetModified(true);
}

// The container fills the scroll view, so that the card sits in the middle,
// and grows past it when the form is larger (the scroll view then scrolls).
void BookmarkInputView::SizeContainer() {
    BIComponentBaseView* base = GetComponentBaseView(container);
    if (base == nullptr || scrollView == nullptr)
        return;
    HIRect frame{};
    HIViewGetFrame(scrollView, &frame);
    HIRect inner{{0, 0}, {0, 0}};
    HIViewSetFrame(container, &inner); // the content's own size, not the old frame's
    HISize content = base->GetContentRect().size;
    // Inside the scroll view's frame, and beside its vertical bar when the
    // form is taller than it; the card narrows its margins to fit there.
    const CGFloat border = 4, bar = content.height > frame.size.height - border ? 16 : 0;
    // In a frame of 640 by 480, a form 500 high is taller than 476, so the bar's 16 are taken off
    // too and 640 - 4 - 16 = 620 is available. A form 300 high needs no bar and gets 636.
    base->SetAvailableWidth(frame.size.width - border - bar);
    // Measured again, as the new width can change the content's size. The larger of content and
    // free room is taken for each side.
    content = base->GetContentRect().size;
    inner.size = HISize{std::max(content.width, frame.size.width - border - bar),
                        std::max(content.height, frame.size.height - border)};
    HIViewSetFrame(container, &inner);
    ComponentBaseViewLayout(container);
}

OSStatus BookmarkInputView::BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) {
    VarnlodeView::BoundsChanged(attributes, previous, current);
    // The container's frame is worked out from the scroll view's, so it is redone after each
    // change of bounds.
    SizeContainer();
    return noErr;
}

Boolean BookmarkInputView::FindLayout(ProtocolKind protocol, ActionKind action, CFDictionaryRef& group,
                                      CFDictionaryRef& entry) {
    return FindBookmarkInputLayout(layoutTable, protocol, action, group, entry);
}

void BookmarkInputView::Validate() {
    // The store call stands to the left of "&&" below. On the right it would be skipped after the
    // first component that refuses its value, and later fields would not reach the bookmark.
    Boolean all = true;
    ComponentBaseViewResetIteration(container);
    // Every component is asked, so that every one writes its value.
    for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);)
        all = ComponentStore(c, workingBookmark) && all;
    // The working bookmark has taken the values even when the form is invalid. The flag decides
    // whether CopyBookmark hands them out and whether OK is enabled.
    valid = all;
    NotifyTitleChanged();
    UpdateWindowToolbar();
    UpdateButtons();
}

// The layout entry's own text comes first, and "Connect" serves an entry without one or a pair
// without a layout. The caller releases the string.
CFStringRef BookmarkInputView::CopyOKButtonTitle() {
    CFDictionaryRef group = nullptr, entry = nullptr;
    if (FindLayout(GetProtocol(), GetActionKind(), group, entry))
        if (CFStringRef text = LayoutString(entry, kBookmarkInputOKButtonTitleKey))
            return InputLocalized(text);
    return InputLocalized(CFSTR("Connect"));
}

void BookmarkInputView::UpdateButtons() {
    if (HIViewRef schedule = FindButton(kScheduleButtonID)) {
        HIViewSetVisible(schedule, false);
        InsetPushButtonSetImage(schedule, GetCachedPDFDocument(BookmarkHasSchedule(workingBookmark)
                                                                   ? CFSTR("ScheduleOff.pdf")
                                                                   : CFSTR("SchedulePopup.pdf")));
        InsetPushButtonSetShowsMenu(schedule, true);
    }
    if (HIViewRef ok = FindButton(kOKButtonID)) {
        // Editing or a schedule makes the button save, whatever the layout says. Both branches
        // give an owned string, released once the button has it.
        CFStringRef text = IsEditing() || BookmarkHasSchedule(workingBookmark) ? InputLocalized(CFSTR("Save"))
                                                                               : CopyOKButtonTitle();
        HIViewSetText(ok, text);
        SafeCFRelease(text);
        HIViewSetEnabled(ok, valid);
    }
    if (HIViewRef cancel = FindButton(kCancelButtonID)) {
        CFStringRef text = InputLocalized(CFSTR("Cancel"));
        HIViewSetText(cancel, text);
        SafeCFRelease(text);
        // Cancel shows only while a stored bookmark is edited, which GetCancelButton then goes by.
        HIViewSetVisible(cancel, IsEditing());
    }
    NotifyButtonsChanged();
}

// Read from the first component, so the form itself holds the current kinds and the pane keeps no
// second copy. An empty container gives 0.
ProtocolKind BookmarkInputView::GetProtocol() {
    HIViewRef first = nullptr;
    return ComponentBaseViewFirst(container, first) ? ComponentGetProtocol(first) : 0;
}

ActionKind BookmarkInputView::GetActionKind() {
    HIViewRef first = nullptr;
    return ComponentBaseViewFirst(container, first) ? ComponentGetAction(first) : 0;
}

Boolean BookmarkInputView::AllowsSchedule() {
    ActionKind action = GetActionKind();
    // Relies on the order of the action constants: the whole run from kActionNU to kActionAU takes
    // no schedule.
    return !(action >= kActionNU && action <= kActionAU);
}

Boolean BookmarkInputView::IsEditing() {
    // Set from the edit parameter in Initialize and kept until Destroy, so a pane does not change
    // between editing and creating.
    return editedBookmark != nullptr;
}

// Has to be called before the startup routines run, since the pane's class is registered by one of
// them. The components' registrations go ahead of the pane's own, which builds its form from them.
void RegisterBookmarkInputStartup() {
    RegisterComponentBaseStartup();
    RegisterInfoViewStartup();
    RegisterServerViewStartup();
    RegisterAuthenticationViewStartup();
    RegisterSourceViewStartup();
    RegisterBIDestinationViewStartup();
    RegisterBIMirrorModeViewStartup();
    RegisterBIURLViewStartup();
    RegisterLocalViewStartup();
    RegisterNetDiskModeViewStartup();
    RegisterDryRunViewStartup();
    RegisterProtocolViewStartup();
    RegisterButtonsViewStartup();
    RegisterBIPathViewStartup();
    RegisterPDFCacheStartup();
    RegisterPaddingViewStartup();
    RegisterStartupShutdown(PaneStartup, PaneShutdown);
}
