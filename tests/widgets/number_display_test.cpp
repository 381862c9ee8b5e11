/*
 * Tests NumberDisplay, which holds a number from 0 to 99. setNumber, slotUp and slotDown all
 * saturate at those bounds, and signalNumberChanged is emitted only when the value actually moves.
 * Four arrow buttons step by 10 or 1 when pressed and repeat while held. Each wheel event is one
 * step, a disabled display ignores input, and the arrows are icon-only and never take focus. The
 * fixture's single display is reused across table cases, so each case first sets its own starting
 * value.
 */
#include "numberdisplay.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <climits>

namespace {

class NumberDisplayTest : public testing::Test
{
protected:
    // Looks a button up by object name. findChild returns nullptr when nothing matches, so
    // renaming a button in the form crashes the caller rather than failing cleanly.
    QPushButton *button(const char *name) { return display.findChild<QPushButton *>(name); }

    void wheel(int verticalDelta, int horizontalDelta = 0)
    {
        // The angle delta is (horizontal, vertical) with an empty pixel delta, and 120 is one
        // standard notch. The event is sent synchronously, so number() can be checked right after
        // the call.
        QWheelEvent event(QPointF(120, 45), display.mapToGlobal(QPoint(120, 45)), QPoint(),
                          QPoint(horizontalDelta, verticalDelta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&display, &event);
    }

    NumberDisplay display;
};

TEST_F(NumberDisplayTest, StartsAtZeroAndKeepsEveryChangeWithinTheSlots)
{
    EXPECT_EQ(display.number(), 0);

    // Each case pairs a starting value with a member pointer to the change under test. For
    // example, "down by the smallest int" starts at 50, and 50 minus INT_MIN overflows int, yet 99
    // is expected. "Up by the smallest int" expects 0, so a negative amount moves the value the
    // other way.
    struct Case {
        const char *what;
        int start;
        void (NumberDisplay::*change)(int);
        int argument;
        int expected;
    } cases[] = {
        {"set above", 0, &NumberDisplay::setNumber, 150, 99},
        {"set below", 50, &NumberDisplay::setNumber, -5, 0},
        {"set inside", 0, &NumberDisplay::setNumber, 42, 42},
        {"up past the top", 98, &NumberDisplay::slotUp, 3, 99},
        {"down past the bottom", 50, &NumberDisplay::slotDown, 200, 0},
        {"up by the largest int", 50, &NumberDisplay::slotUp, INT_MAX, 99},
        {"down by the largest int", 50, &NumberDisplay::slotDown, INT_MAX, 0},
        {"up by the smallest int", 50, &NumberDisplay::slotUp, INT_MIN, 0},
        {"down by the smallest int", 50, &NumberDisplay::slotDown, INT_MIN, 99},
        {"set to what it shows", 42, &NumberDisplay::setNumber, 42, 42},
        {"up at the top", 99, &NumberDisplay::slotUp, 1, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        display.setNumber(c.start);
        // The spy is attached after the reset to c.start, so only the change under test is
        // counted.
        QSignalSpy changes(&display, &NumberDisplay::signalNumberChanged);
        (display.*c.change)(c.argument);
        EXPECT_EQ(display.number(), c.expected);
        // Said once when the number changed, and not when it stayed.
        EXPECT_EQ(changes.size(), c.expected != c.start ? 1 : 0);
        // Reading last() on an empty spy is undefined, so the argument is checked only when a
        // signal arrived.
        if (!changes.isEmpty()) {
            EXPECT_EQ(changes.last()[0].toInt(), c.expected);
        }
    }
}

// The first pair shows saturation: 95 plus 10 stops at 99. Checking both before and after the
// release proves the step happens once, at the press, and the release adds nothing.
TEST_F(NumberDisplayTest, ArrowsStepAtThePressAndSaturate)
{
    struct Case {
        const char *button;
        int start;
        int expected;
    } cases[] = {
        {"pushButton10up", 95, 99},
        {"pushButton10up", 40, 50},
        {"pushButton10down", 3, 0},
        {"pushButton10down", 40, 30},
        {"pushButton1up", 99, 99},
        {"pushButton1up", 7, 8},
        {"pushButton1down", 0, 0},
        {"pushButton1down", 7, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " from " << c.start);
        display.setNumber(c.start);
        QTest::mousePress(button(c.button), Qt::LeftButton);
        EXPECT_EQ(display.number(), c.expected) << "at the press, before any release";
        QTest::mouseRelease(button(c.button), Qt::LeftButton);
        EXPECT_EQ(display.number(), c.expected);
    }
}

TEST_F(NumberDisplayTest, AHeldArrowKeepsSteppingUntilReleased)
{
    display.show();
    QPushButton *up = button("pushButton1up");
    // The first step lands at the press itself. Later steps must come from auto-repeat while
    // qWaitFor runs the event loop, reaching 5 within 5000 ms.
    QTest::mousePress(up, Qt::LeftButton);
    EXPECT_EQ(display.number(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.number() >= 5; }, 5000));
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_FALSE(up->isDown());
}

// The step is one per event whatever its size. From 10, 1200 (ten notches) still gives 11, and a
// purely horizontal delta moves down to 9.
TEST_F(NumberDisplayTest, OneWheelEventIsOneStep)
{
    struct Case {
        const char *what;
        int vertical;
        int horizontal;
        int expected;
    } cases[] = {
        {"a notch up", 120, 0, 11},
        {"a long turn up", 1200, 0, 11},
        {"a notch down", -120, 0, 9},
        {"sideways only", 0, 120, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        display.setNumber(10);
        wheel(c.vertical, c.horizontal);
        EXPECT_EQ(display.number(), c.expected);
    }
}

TEST_F(NumberDisplayTest, DisabledItTakesNeitherWheelNorArrows)
{
    display.setNumber(10);
    // Disabling the display disables all four arrows, so the clicks below reach no handler.
    // Re-enabling it must bring all four back.
    display.setEnabled(false);

    wheel(120);
    EXPECT_EQ(display.number(), 10);
    for (const char *name : {"pushButton10up", "pushButton10down", "pushButton1up", "pushButton1down"}) {
        EXPECT_FALSE(button(name)->isEnabled()) << name;
        QTest::mouseClick(button(name), Qt::LeftButton);
    }
    EXPECT_EQ(display.number(), 10);

    display.setEnabled(true);
    for (const char *name : {"pushButton10up", "pushButton10down", "pushButton1up", "pushButton1down"})
        EXPECT_TRUE(button(name)->isEnabled()) << name;
}

TEST_F(NumberDisplayTest, NothingTakesTheKeyboardFocus)
{
    for (const char *name : {"pushButton10up", "pushButton10down", "pushButton1up", "pushButton1down"}) {
        SCOPED_TRACE(name);
        // The arrows must be focus-free and carry an icon but no text.
        EXPECT_EQ(button(name)->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(button(name)->text().isEmpty());
        EXPECT_FALSE(button(name)->icon().isNull());
    }
}

} // namespace
