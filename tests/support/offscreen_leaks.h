// Read only by LeakSanitizer: Qt's offscreen platform leaves its screen and cursor
// (made when the application starts) allocated at exit. Their allocations are seen
// only by the Qt frames below, since Qt's libraries keep no frame pointers.
// Include it in the one file of a test program that holds main.
#ifndef VORLANE_TESTS_OFFSCREEN_LEAKS_H
#define VORLANE_TESTS_OFFSCREEN_LEAKS_H

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

#endif
