/*
 * Tests LoadingOverlay over a window that has a button beneath it. The overlay must fill its
 * parent and draw the body-hint picture, track the parent's resizes, and stay last among the
 * parent's children when siblings are added. It must also move with a new parent and let mouse
 * clicks through. SetUp creates the overlay after the button and waits for the window to be
 * exposed before any test runs.
 */
#include "loadingoverlay.h"
#include "picture.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class OverlayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(840, 600);
        button = new QPushButton(QStringLiteral("beneath"), &window);
        button->setGeometry(100, 400, 120, 40);
        overlay = new LoadingOverlay(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The last child in children() is stacked topmost among its siblings, so this is the stacking
    // check.
    bool onTop() const { return window.children().last() == overlay; }

    QWidget window;
    QPushButton *button = nullptr;
    LoadingOverlay *overlay = nullptr;
};

TEST_F(OverlayTest, CoversItsParentAndShowsTheNotice)
{
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 840, 600));
    EXPECT_TRUE(overlay->isVisible());
    // The threshold of 1.0 is a mean per-channel difference on the 0 to 255 scale.
    EXPECT_LT(difference(shown(*overlay), picture(":/Quarrent/Resources/body-hint.png", overlay->size())), 1.0);
}

TEST_F(OverlayTest, FollowsItsParentsSizeAndStaysOnTop)
{
    window.resize(500, 300);
    EXPECT_EQ(overlay->size(), QSize(500, 300));

    QPushButton *later = new QPushButton(&window);
    later->show();
    EXPECT_TRUE(onTop());
}

TEST_F(OverlayTest, FollowsANewParent)
{
    QWidget other;
    other.resize(300, 200);
    other.show();
    overlay->setParent(&other);
    other.resize(320, 240);
    // Resizing the old window after setParent must leave the overlay alone; only the new parent's
    // 320×240 counts.
    window.resize(500, 300);

    EXPECT_EQ(overlay->size(), QSize(320, 240));
    new QPushButton(&other);
    EXPECT_EQ(other.children().last(), overlay);
}

TEST_F(OverlayTest, ClicksReachTheWidgetsBeneath)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    QWindow *handle = window.windowHandle();

    // (160, 420) lies inside the button's rectangle, which spans x 100 to 220 and y 400 to 440.
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, QPoint(160, 420));

    EXPECT_EQ(clicked.size(), 1);
    // childAt must return the button, not the overlay, so the overlay is skipped by hit-testing at
    // that point.
    EXPECT_EQ(window.childAt(160, 420), button);
}

} // namespace
