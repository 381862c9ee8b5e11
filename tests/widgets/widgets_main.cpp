// The widgets are real widgets on Qt's offscreen platform: no display is needed.
#include <QApplication>
#include <gtest/gtest.h>

// Read only by LeakSanitizer: Qt's offscreen platform leaves its screen and cursor
// (made when the application starts) allocated at exit. Their allocations are seen
// only by the Qt frames below, since Qt's libraries keep no frame pointers.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
