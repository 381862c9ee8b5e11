/*
 * Tests VorlaneGoal, which draws a goal picture and, while the pointer is over it, a ball picture
 * at the pointer's position. Outside the widget the goal is dimmed with no ball. Entering
 * brightens it with the ball at the last known place. A left-button drag dims it while the ball
 * follows, releasing brightens it again, and leaving removes the ball. Synthetic enter, leave and
 * mouse events are sent straight to the widget, and each resulting frame is compared against a
 * composed expectation.
 */
#include "picture.h"
#include "vorlanegoal.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

const char kBright[] = ":/Quarrent/Resources/vorlane-goal.png";
const char kDimmed[] = ":/Quarrent/Resources/vorlane-goal-hover.png";
const char kBall[] = ":/Quarrent/Resources/vorlane.png";

// The goal picture fills the widget exactly, so that what is drawn can be compared
// with the pictures pixel for pixel.
class VorlaneGoalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        goal.setFixedSize(320, 195);
        goal.show();
    }

    // For a release, the held buttons are NoButton because the button has just come up; for a
    // press or a drag move, the button is reported as held.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton)
    {
        QMouseEvent event(type, at, goal.mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QApplication::sendEvent(&goal, &event);
    }

    void enter()
    {
        // All of the enter positions are zero, so entering alone carries no pointer location.
        QEnterEvent event{QPointF(), QPointF(), QPointF()};
        QApplication::sendEvent(&goal, &event);
    }

    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&goal, &event);
    }

    // The goal picture with the ball centred on `ball`, or without a ball.
    QImage expected(const char *goalPicture, const QPoint *ball)
    {
        QImage image = picture(goalPicture, goal.size());
        if (ball) {
            QPainter painter(&image);
            // The ball picture's top-left corner is placed 50 pixels up and to the left of the
            // point the ball marks.
            painter.drawImage(*ball - QPoint(50, 50), QImage(kBall));
        }
        return image;
    }

    VorlaneGoal goal;
};

TEST_F(VorlaneGoalTest, FollowsThePointerWithTheBall)
{
    const QPoint origin(0, 0);
    const QPoint middle(160, 100);
    const QPoint corner(300, 180);

    EXPECT_LT(difference(shown(goal), expected(kDimmed, nullptr)), 1.0) << "outside: dimmed, no ball";

    enter();
    EXPECT_LT(difference(shown(goal), expected(kBright, &origin)), 1.0)
        << "entered without a move: bright, the ball on the last place, (0, 0) at first";

    // The ball must jump to the move position with the goal still bright.
    send(QEvent::MouseMove, middle);
    EXPECT_LT(difference(shown(goal), expected(kBright, &middle)), 1.0) << "hovering";

    send(QEvent::MouseButtonPress, middle, Qt::LeftButton);
    send(QEvent::MouseMove, corner, Qt::LeftButton);
    EXPECT_LT(difference(shown(goal), expected(kDimmed, &corner)), 1.0) << "dragging: dimmed, ball under the pointer";

    send(QEvent::MouseButtonRelease, corner, Qt::LeftButton);
    EXPECT_LT(difference(shown(goal), expected(kBright, &corner)), 1.0) << "released";

    leave();
    EXPECT_LT(difference(shown(goal), expected(kDimmed, nullptr)), 1.0) << "left";
}

TEST_F(VorlaneGoalTest, TheTwoGoalPicturesDiffer)
{
    // A margin above 10 keeps the 1.0 thresholds above able to tell the bright goal from the
    // dimmed one.
    EXPECT_GT(difference(picture(kBright, goal.size()), picture(kDimmed, goal.size())), 10.0);
}

} // namespace
