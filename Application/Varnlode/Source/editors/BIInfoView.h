// The info pane of the bookmark editor: a read-only text with a vertical
// scroll bar, showing a document of the program's bundle (plain text, or
// HTML for styled text) that the caller names. BIInfoView owns a scroll view
// bound to its four sides, shown only while the pane is taller than 16
// points; BIInfoViewTextView inside it holds the text 8 points in from every
// side and is as tall as the text needs. The text cannot be edited,
// selected or focused. Nothing here has a bookmark: the pane is placed by
// its class id or made with NewInfoView. Main OS thread only.
#pragma once

#include "toolkit/MyHIView.h"

#define kInfoViewClassID CFSTR("com.tamvoro.varnlode.infoview")
#define kInfoViewTextViewClassID CFSTR("com.tamvoro.varnlode.infoviewtextview")

enum : SInt32 { kInfoViewStartupCode = -53 };

class BIInfoViewTextView : public MyHIViewBase {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;

    virtual HISize GetImageSize();
    virtual HISize GetViewSize();
    virtual HISize GetLineSize();
    virtual void SetSource(const SafeString& name);
    virtual void UpdateImageSize();
    HIViewRef GetTextView() const { return textView; }

protected:
    CGFloat imageWidth = 0;
    CGFloat imageHeight = 0;
    HIViewRef textView = nullptr;
};

class BIInfoView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;

    virtual void SetSource(const SafeString& name);
    HIViewRef GetScrollView() const { return scrollView; }
    HIViewRef GetContentView() const { return contentView; }

protected:
    HIViewRef scrollView = nullptr;
    HIViewRef contentView = nullptr;
};

OSStatus NewInfoView(HIViewRef& view);
OSStatus NewInfoViewTextView(HIViewRef& view);
void SetInfoViewSource(HIViewRef view, const SafeString& name);
BIInfoView* GetInfoView(HIViewRef view);

void RegisterInfoViewStartup();
