// Sound files made by sox, and samples sent by `vorlane-cli send --no-play` and
// decoded by the receiver, for the importer's tests.
#ifndef VORLANE_TESTS_IMPORTER_FILES_H
#define VORLANE_TESTS_IMPORTER_FILES_H

#include "run_process.h"
#include "temp_dir.h"
#include "wav_files.h"

#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// sox [input or a null input] FORMAT... out EFFECTS... (seconds > 0: "synth seconds"
// comes first among the effects).
inline void makeWithSox(const std::vector<std::string> &format, const std::string &out, double seconds,
                        const std::vector<std::string> &effects, const std::string &input = "")
{
    std::vector<std::string> args = {"/usr/bin/sox", "-D"};
    if (input.empty())
        args.push_back("-n");
    else
        args.push_back(input);
    args.insert(args.end(), format.begin(), format.end());
    args.push_back(out);
    if (seconds > 0) {
        args.push_back("synth");
        args.push_back(std::to_string(seconds));
    }
    args.insert(args.end(), effects.begin(), effects.end());
    const ProcessResult sox = runProcess(args);
    ASSERT_EQ(sox.status, 0) << "sox " << out << ": " << sox.err;
}

inline std::string cliPath()
{
    const char *cli = getenv("VORLANE_CLI");
    return cli ? cli : "";
}

// One sample as the sampler would store it.
struct ReceivedSample {
    uint32_t number;
    uint32_t rateCode;
    std::vector<int32_t> samples;
};

struct Received {
    bool intact = false;
    std::vector<ReceivedSample> samples;
};

// Runs `vorlane-cli ARGS` (a send with --no-play), decodes the stream it leaves and
// removes it.
inline Received sendAndReceive(const std::vector<std::string> &args)
{
    std::vector<std::string> command = {cliPath()};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult run = runProcess(command);
    Received received;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string stream = run.lastLine();
    if (run.status != 0 || stream.empty())
        return received;
    StreamReceiver *decoded = nullptr;
    EXPECT_EQ(receiver_decode_file(&decoded, stream.c_str()), ReceiveOk);
    std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> handle(decoded, receiver_end);
    unlink(stream.c_str());
    if (!handle)
        return received;
    ReceivedSignal signal;
    receiver_get_signal(handle.get(), &signal);
    received.intact = signal.intact != 0;
    for (uint32_t i = 0; i < signal.itemCount; ++i) {
        ReceivedItem item;
        receiver_get_item(handle.get(), i, &item);
        ReceivedSample sample{item.number, item.rateCode, {}};
        for (uint32_t b = 0; b + 1 < item.dataSize; b += 2)
            sample.samples.push_back(static_cast<int16_t>(item.data[b] | item.data[b + 1] << 8));
        received.samples.push_back(sample);
    }
    return received;
}

#endif
