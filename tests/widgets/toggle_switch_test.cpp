/*
 * Tests ToggleSwitch, a QCheckBox whose check state flips at every mouse press, left or right. A
 * press emits stateChanged but neither clicked nor pressed, and a disabled switch ignores presses.
 * What it draws is matched against four face pictures, one for each combination of checked and
 * enabled, with face() picking the nearest.
 */
#include "picture.h"
#include "toggleswitch.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The order is on, off, on-disabled, off-disabled, and the cases below index into it.
const char *const kFaces[] = {
    ":/Quarrent/Resources/toggleswitch-on.png",
    ":/Quarrent/Resources/toggleswitch-off.png",
    ":/Quarrent/Resources/toggleswitch-on-disabled.png",
    ":/Quarrent/Resources/toggleswitch-off-disabled.png",
};

class ToggleSwitchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        toggle.setFixedSize(64, 64);
        toggle.show();
    }

    // The face the switch shows: the one of the four pictures it is closest to.
    QString face()
    {
        const QImage image = shown(toggle);
        QString closest;
        // 1e9 is above any possible mean difference (at most 255), so the first picture always
        // becomes the initial best.
        double best = 1e9;
        for (const char *path : kFaces) {
            const double d = difference(image, picture(path, toggle.size()));
            if (d < best) {
                best = d;
                closest = path;
            }
        }
        return closest;
    }

    ToggleSwitch toggle;
};

TEST_F(ToggleSwitchTest, StartsOffAndFlipsAtEachPressWithoutClicking)
{
    QSignalSpy states(&toggle, &QCheckBox::stateChanged);
    QSignalSpy clicks(&toggle, &QCheckBox::clicked);
    QSignalSpy presses(&toggle, &QCheckBox::pressed);
    EXPECT_EQ(toggle.checkState(), Qt::Unchecked);

    // (5, 60) is near the bottom-left corner of the 64×64 switch, showing the press need not land
    // on its centre.
    QTest::mousePress(&toggle, Qt::LeftButton, Qt::NoModifier, QPoint(5, 60));
    EXPECT_EQ(toggle.checkState(), Qt::Checked) << "flipped at the press, anywhere on it";
    QTest::mouseRelease(&toggle, Qt::LeftButton, Qt::NoModifier, QPoint(5, 60));
    // The right-button press must flip it back, which is where the second state change comes from.
    QTest::mousePress(&toggle, Qt::RightButton);
    QTest::mouseRelease(&toggle, Qt::RightButton);

    // ASSERT rather than EXPECT, because the two lines that follow index states[0] and states[1].
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0][0].toInt(), Qt::Checked);
    EXPECT_EQ(states[1][0].toInt(), Qt::Unchecked);
    EXPECT_TRUE(clicks.isEmpty());
    EXPECT_TRUE(presses.isEmpty());
}

TEST_F(ToggleSwitchTest, DisabledItIgnoresPresses)
{
    toggle.setChecked(true);
    toggle.setEnabled(false);
    QSignalSpy states(&toggle, &QCheckBox::stateChanged);

    QTest::mousePress(&toggle, Qt::LeftButton);
    QTest::mouseRelease(&toggle, Qt::LeftButton);

    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(ToggleSwitchTest, ShowsTheFaceOfItsCheckedAndEnabledState)
{
    struct Case {
        bool checked;
        bool enabled;
        const char *face;
    } cases[] = {
        {true, true, kFaces[0]},
        {false, true, kFaces[1]},
        {true, false, kFaces[2]},
        {false, false, kFaces[3]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face);
        toggle.setChecked(c.checked);
        toggle.setEnabled(c.enabled);
        // Being nearest alone could still pass a wrong drawing, so the next line also requires the
        // face to match almost exactly.
        EXPECT_EQ(face().toStdString(), c.face);
        EXPECT_LT(difference(shown(toggle), picture(c.face, toggle.size())), 1.0) << "the picture and nothing else";
    }
}

} // namespace
