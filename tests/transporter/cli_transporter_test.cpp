#include "cli_transporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string>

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

TEST_F(CliTransporterTest, WritesOneLinePerTenPercent)
{
    CliTransporter listener(out);
    listener.transporterStarted();
    EXPECT_TRUE(listener.transporterProgress(0, 4409999, 0, 0));
    EXPECT_TRUE(listener.transporterProgress(220000, 4409999, 0, 0));
    // ten seconds into a 100-second stream
    EXPECT_TRUE(listener.transporterProgress(441000, 4409999, 10, 99));
    EXPECT_TRUE(listener.transporterProgress(470000, 4409999, 10, 93));
    EXPECT_TRUE(listener.transporterProgress(1764000, 4409999, 40, 99));
    // after the last frame, before the transport has noticed its end
    EXPECT_TRUE(listener.transporterProgress(0, 0, 0, 0));
    listener.transporterFinished();

    EXPECT_EQ(written(), "transport 0 %  --:-- remaining\n"
                         "transport 10 %  01:29 remaining\n"
                         "transport 40 %  00:59 remaining\n"
                         "transport 100 %  00:00 remaining\n");
    EXPECT_FALSE(listener.cancelled());
}

TEST_F(CliTransporterTest, CtrlCCancelsAtTheNextReport)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    sigaction(SIGINT, &ignore, &before);
    {
        CliTransporter listener(out);
        listener.transporterStarted();
        EXPECT_TRUE(listener.transporterProgress(0, 4409999, 0, 0));
        raise(SIGINT);
        EXPECT_FALSE(listener.transporterProgress(441000, 4409999, 10, 99));
        listener.transporterFinished();
        EXPECT_TRUE(listener.cancelled());
    }
    // The handler lives as long as the listener.
    struct sigaction after;
    sigaction(SIGINT, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);

    EXPECT_EQ(written(), "transport 0 %  --:-- remaining\n"
                         "transport cancelled\n");
}

} // namespace
