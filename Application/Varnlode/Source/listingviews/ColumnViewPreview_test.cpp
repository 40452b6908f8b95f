// The preview pane after the last column: empty without an item, the
// delegate's content with the button under it, scrolling pinned to the
// content, the button's action only on a release inside it, the picture's
// double click and drag, the width limits of its thumb, its optimal size,
// and pictures of it in light, dark and at a pixel ratio of 2.
#include "listingviews/ColumnViewInputTestSupport.h"
#include "listingviews/ColumnViewPreview.h"
#include "toolkit/MyTheme.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Gives the tests the pane, its widget and simple clicks. Its Show hides the fixture's function of
// the same name, which is why the tests call that one with its full qualification to set up the
// tree first.
class ColumnPreview : public cvtest::ColumnFixture {
protected:
    // Null when the column view's preview is some other class, which the first test checks for.
    ColumnViewPreview* Preview() { return dynamic_cast<ColumnViewPreview*>(view->GetPreview()); }
    QWidget* PreviewWidget() { return ControlWidgetOf(Preview()->GetView()); }
    void Show(const std::string& name) {
        // The item reaches the pane the way a user would bring it there, by a click on its row in
        // column 1. Posted events are settled before the log is cleared, so each test's log holds
        // only what the test itself causes.
        Column(1)->ClickRow(IndexOf(1, name), Column(1)->RowAt(IndexOf(1, name)), 0, false);
        SettlePostedEvents();
        delegate->log.clear();
    }
    void Click(QPoint at, int count = 1) {
        QWidget* w = PreviewWidget();
        // The pane tracks the mouse inside its click handler, so the press does not return until
        // the release arrives. The release therefore has to be queued before the press is sent.
        auto done = RunLater({[w, at] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at); }});
        if (count == 2)
            QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, at);
        else
            QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(FinishRunLater(done));
        SettlePostedEvents();
    }
    QPoint Centre(const CGRect& r) {
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    }
};

TEST_F(ColumnPreview, WithoutAnItemItIsEmptyAndWithOneTheButtonStandsUnderTheContent) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree());
    ColumnViewPreview* preview = Preview();
    ASSERT_NE(preview, nullptr) << "the column view makes the preview of this module";
    HISize optimal{};
    preview->GetOptimalBounds(optimal);
    // Without an item the pane asks for the default column width and no height.
    EXPECT_EQ(optimal.width, 200);
    EXPECT_EQ(optimal.height, 0);
    CGRect button{}, title{};
    preview->GetButtonRects(button, title);
    EXPECT_TRUE(CGRectIsEmpty(button));
    EXPECT_EQ(GetControl32BitMaximum(preview->GetScrollBar()), 0);

    Show("banana");
    ASSERT_EQ(preview->GetItem(), delegate->Named("banana"));
    preview->GetButtonRects(button, title);
    CGSize buttonSize{}, titleSize{};
    preview->GetButtonSize(buttonSize, titleSize);
    const CGRect content = preview->GetContentRect();
    // The button starts exactly where the delegate's content ends, with no gap between them.
    EXPECT_EQ(button.origin.y, content.origin.y + delegate->previewHeight);
    EXPECT_EQ(button.size.height, buttonSize.height);
    EXPECT_GT(titleSize.width, 0);
    // One point of slack, because the button's x is rounded to a whole number.
    EXPECT_NEAR(button.origin.x + button.size.width / 2, content.origin.x + content.size.width / 2, 1);
    EXPECT_TRUE(CGRectContainsRect(button, title));
    preview->GetOptimalBounds(optimal);
    // The delegate's optimal size is 260 by 152. The height gains the button and the margin, the
    // width only the scroll bar, and the sum stays within the column limits, so nothing is pinned.
    EXPECT_EQ(optimal.height, 152 + buttonSize.height + kPreviewBottomMargin);
    EXPECT_EQ(optimal.width, 260 + MyGetThemeMetric(kThemeMetricScrollBarWidth));
}

TEST_F(ColumnPreview, ScrollingStaysWithinTheContentAndANewItemKeepsTheOffsetThatStillFits) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree());
    ColumnViewPreview* preview = Preview();
    delegate->previewHeight = 100;
    Show("banana");
    EXPECT_EQ(GetControl32BitMaximum(preview->GetScrollBar()), 0) << "short content does not scroll";
    // A negative deltaY asks to scroll down; with a maximum of 0 the offset is pinned back to
    // where it was.
    preview->MouseWheelMoved(HIPoint{50, 50}, 0, -60);
    EXPECT_EQ(preview->GetScrollOffset(), 0);

    delegate->previewHeight = 900;
    // The new height is set before SetItem, since that is when the range is measured.
    preview->SetItem(delegate->Named("cherry"));
    CGSize buttonSize{}, titleSize{};
    preview->GetButtonSize(buttonSize, titleSize);
    const float visible = float(preview->GetContentRect().size.height);
    // The same sum as in UpdateScrollBar, cut to a whole number because the control holds no
    // fractions.
    const SInt32 maximum = SInt32(900 + buttonSize.height + kPreviewBottomMargin - visible);
    EXPECT_EQ(GetControl32BitMaximum(preview->GetScrollBar()), maximum);
    preview->ScrollBarAction(kControlDownButtonPart);
    EXPECT_EQ(preview->GetScrollOffset(), kPreviewScrollStep);
    // Three pages after the arrow step carry the offset past the end, so the last of them has to
    // stop at the maximum.
    preview->ScrollBarAction(kControlPageDownPart);
    preview->ScrollBarAction(kControlPageDownPart);
    preview->ScrollBarAction(kControlPageDownPart);
    EXPECT_EQ(preview->GetScrollOffset(), maximum) << "pinned at the end";
    EXPECT_EQ(GetControl32BitValue(preview->GetScrollBar()), maximum);
    // The content moves up with the offset.
    EXPECT_EQ(preview->GetContentRect().origin.y, -maximum);
    // A shorter item keeps the offset only as far as its range goes.
    delegate->previewHeight = 600;
    preview->SetItem(delegate->Named("fig"));
    // The old offset lay at the end of the longer range, so it must land exactly on the end of the
    // shorter one.
    EXPECT_EQ(preview->GetScrollOffset(), GetControl32BitMaximum(preview->GetScrollBar()));
    EXPECT_LT(preview->GetScrollOffset(), maximum);
    // No item means an empty range, which takes the offset back to the top.
    preview->SetItem(0);
    EXPECT_EQ(preview->GetScrollOffset(), 0);
}

TEST_F(ColumnPreview, TheButtonActsOnAReleaseInsideAndThePictureOpensOnADoubleClick) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree());
    Show("banana");
    ColumnViewPreview* preview = Preview();
    CGRect button{}, title{};
    preview->GetButtonRects(button, title);
    const std::string banana = std::to_string(delegate->Named("banana"));
    Click(Centre(button));
    // The log must hold this one entry and no other, so the click on the button neither opens the
    // item nor starts a drag.
    EXPECT_EQ(delegate->log, Strings{"info " + banana});
    EXPECT_EQ(preview->GetHilite(), kControlNoPart);

    // Pressed, then released outside: nothing, and the button is at rest.
    delegate->log.clear();
    QWidget* w = PreviewWidget();
    const QPoint inside = Centre(button), outside = inside + QPoint(0, 60);
    // These steps run while the press below is still being tracked, so they see the button in
    // mid-press: hilited at first, at rest once the pointer is 60 points lower, and still at rest
    // when the release comes there.
    auto done = RunLater({[&] { EXPECT_EQ(preview->GetHilite(), kPreviewButtonPart); },
                          [w, outside] { QTest::mouseMove(w, outside); },
                          [&] { EXPECT_EQ(preview->GetHilite(), kControlNoPart); },
                          [w, outside] { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, outside); }});
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, inside);
    ASSERT_TRUE(FinishRunLater(done));
    EXPECT_EQ(delegate->log, Strings{});

    // The picture: a single click does nothing, a double click opens.
    const CGRect content = preview->GetContentRect();
    // A point on the picture as the delegate's hit test sees it; 120 points lower, further down,
    // is no longer on it.
    const QPoint picture(int(content.origin.x + 80), int(content.origin.y + 70));
    Click(picture);
    EXPECT_EQ(delegate->log, Strings{});
    Click(picture, 2);
    EXPECT_EQ(delegate->log, Strings{"open " + banana});
    // Outside the picture even a double click does nothing.
    delegate->log.clear();
    Click(picture + QPoint(0, 120), 2);
    EXPECT_EQ(delegate->log, Strings{});
}

TEST_F(ColumnPreview, ThePictureDragsTheItemOutOntoAFolder) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree());
    Show("banana");
    ColumnViewPreview* preview = Preview();
    const CGRect content = preview->GetContentRect();
    const QPoint picture(int(content.origin.x + 80), int(content.origin.y + 70));
    QWidget* from = PreviewWidget();
    QWidget* to = WidgetOf(1);
    const QPoint docs = RowPoint(1, IndexOf(1, "docs"));
    // All of this happens inside the press below. The first move of 8 points turns the press into
    // a drag, the next two bring it over the folder's row in column 1, and the release there drops
    // it.
    auto done =
        RunLater({[=] { QTest::mouseMove(from, picture + QPoint(8, 0)); },
                  [=] { QTest::mouseMove(to, docs); }, [=] { QTest::mouseMove(to, docs + QPoint(2, 0)); },
                  [=] { QTest::mouseRelease(to, Qt::LeftButton, Qt::NoModifier, docs + QPoint(2, 0)); }},
                 20);
    QTest::mousePress(from, Qt::LeftButton, Qt::NoModifier, picture);
    ASSERT_TRUE(FinishRunLater(done));
    const std::string banana = std::to_string(delegate->Named("banana")),
                      docsId = std::to_string(delegate->Named("docs"));
    // The order matters: the item is added before its image is asked for, the folder receives the
    // one item, and the end of the drag is reported last with 0, which is noErr.
    EXPECT_EQ(delegate->log, (Strings{"drag " + banana, "drag image " + banana, "receive 1 on " + docsId,
                                      "drag finished 0"}));
    // DragOut clears the flag after tracking, so the next drag prepares its data anew.
    EXPECT_FALSE(preview->dragDataPrepared);
}

TEST_F(ColumnPreview, ItsThumbKeepsTheWidthWithinLimitsAndTheStripFollows) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree());
    Show("banana");
    ColumnViewPreview* preview = Preview();
    QWidget* w = PreviewWidget();
    // The grip is worked out again at each call, because the thumb moves with the pane's right
    // edge. The movement comes in two halves to pass through the tracking loop more than once.
    auto drag = [&](int dx) {
        const QPoint grip = Centre(preview->GetResizeThumbRect());
        auto done =
            RunLater({[w, grip, dx] { QTest::mouseMove(w, grip + QPoint(dx / 2, 0)); },
                      [w, grip, dx] { QTest::mouseMove(w, grip + QPoint(dx, 0)); },
                      [w, grip, dx] {
                          QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, grip + QPoint(dx, 0));
                      }});
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, grip);
        ASSERT_TRUE(FinishRunLater(done));
    };
    // 900 points go past the widest pane from any allowed width, and 900 back go past the
    // narrowest, so both ends must be pinned.
    drag(900);
    EXPECT_EQ(FrameWidth(preview), kColumnMaximumWidth);
    drag(-900);
    EXPECT_EQ(FrameWidth(preview), kColumnMinimumWidth);
    EXPECT_EQ(delegate->log, Strings{}) << "the thumb is no click on the item";
}

TEST_F(ColumnPreview, PicturesOfFourColumnsWithAPreviewInLightDarkAndAtRatioTwo) {
    cvtest::ColumnFixture::Show(cvtest::SampleTree(), 1000, 360);
    // Each click on a folder opens the column that the next line clicks in; the last item then
    // goes to the preview, which leaves four columns with the pane after them.
    Column(1)->ClickRow(IndexOf(1, "docs"), Column(1)->RowAt(IndexOf(1, "docs")), 0, false);
    Column(2)->ClickRow(IndexOf(2, "notes"), Column(2)->RowAt(IndexOf(2, "notes")), 0, false);
    Column(3)->ClickRow(IndexOf(3, "deep"), Column(3)->RowAt(IndexOf(3, "deep")), 0, false);
    Column(4)->ClickRow(IndexOf(4, "bottom"), Column(4)->RowAt(IndexOf(4, "bottom")), 0, false);
    SettlePostedEvents();
    ASSERT_EQ(view->CountColumns(), 4);
    ASSERT_EQ(PreviewName(), "bottom");
    QWidget* widget = WindowWidgetOf(window);
    const std::string light = SaveWidgetPicture(widget, "column-view-preview");
    EXPECT_FALSE(light.empty());
    EXPECT_FALSE(lvtest::SaveRatioTwoPicture(widget, "column-view-preview-2x").empty());
    // The palette changes only after the light pictures are saved; the repaint is settled before
    // the dark one is taken.
    UseTestDarkPalette();
    widget->update();
    SettlePostedEvents();
    const std::string dark = SaveWidgetPicture(widget, "column-view-preview-dark");
    ASSERT_FALSE(dark.empty());
    // The preview's background follows the dark palette.
    const QImage picture(QString::fromStdString(dark));
    HIRect frame{};
    Preview()->GetFrame(frame);
    // A spot 30 points in from the pane's right edge and 200 down, where the background is
    // expected to show. It is converted to the window's root view because the saved picture shows
    // the whole window.
    HIPoint corner{frame.origin.x + frame.size.width - 30, frame.origin.y + 200};
    HIViewConvertPoint(&corner, view->GetView(), HIViewGetRoot(window));
    // Lightness runs from 0 to 255, so a value under 100 means a dark background.
    EXPECT_LT(picture.pixelColor(int(corner.x), int(corner.y)).lightness(), 100);
}

} // namespace
