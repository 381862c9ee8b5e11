#include "cli_interrupt.h"
#include "cli_transporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

// The listener writing into a file, which is not a terminal: plain lines.
class CliTransporterTest : public ::testing::Test
{
protected:
    void TearDown() override { fclose(out); }

    std::string written()
    {
        fflush(out);
        std::string text;
        rewind(out);
        for (int c; (c = fgetc(out)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    FILE *out = tmpfile();
};

// A line at the start, one per 10 seconds of playing, whatever the percentage does,
// and one at the end.
TEST_F(CliTransporterTest, WritesOneLinePerTenSeconds)
{
    CliTransporter listener(out);
    listener.transporterStarted();
    EXPECT_TRUE(listener.transporterProgress(0, 4409999, 0, 0));
    EXPECT_TRUE(listener.transporterProgress(220000, 4409999, 0, 0));
    // ten seconds into a 100-second stream
    EXPECT_TRUE(listener.transporterProgress(441000, 4409999, 10, 99));
    EXPECT_TRUE(listener.transporterProgress(470000, 4409999, 10, 93));
    EXPECT_TRUE(listener.transporterProgress(1764000, 4409999, 40, 99));
    EXPECT_TRUE(listener.transporterProgress(2205000, 4409999, 49, 99));
    // after the last frame, before the transport has noticed its end
    EXPECT_TRUE(listener.transporterProgress(0, 0, 0, 0));
    listener.transporterFinished();

    EXPECT_EQ(written(), "transport 0 %  --:-- remaining\n"
                         "transport 10 %  01:29 remaining\n"
                         "transport 40 %  00:59 remaining\n"
                         "transport 100 %  00:00 remaining\n");
    EXPECT_FALSE(listener.cancelled());
}

// Ctrl-C, SIGTERM and SIGHUP each cancel the transport at its next report. A signal
// that has come stays for the rest of the process, so each runs in a child of its own.
TEST_F(CliTransporterTest, EachStopSignalCancelsAtTheNextReport)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                cli_interrupt_catch();
                CliTransporter listener(out);
                listener.transporterStarted();
                const bool before = listener.transporterProgress(0, 4409999, 0, 0);
                raise(signal);
                const bool after = listener.transporterProgress(441000, 4409999, 10, 99);
                listener.transporterFinished();
                _exit(before && !after && listener.cancelled() && cli_interrupt_requested() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    const std::string cancelled = "transport 0 %  --:-- remaining\n"
                                  "transport cancelled\n";
    EXPECT_EQ(written(), cancelled + cancelled + cancelled);
}

// Work that does not stop: a second signal ends the process at once, and so does the
// end of the grace time after the first; either way with the cancelled status.
TEST(Interrupt, ASecondSignalOrAHangEndsTheProcessWithFour)
{
    EXPECT_EXIT(
        {
            cli_interrupt_catch();
            raise(SIGTERM);
            raise(SIGINT);
            _exit(0);
        },
        testing::ExitedWithCode(4), "");
    EXPECT_EXIT(
        {
            cli_interrupt_catch();
            raise(SIGHUP);
            for (;;)
                pause();
        },
        testing::ExitedWithCode(4), "");
}

} // namespace
