/*
 * Plays a stream WAV on an audio output while the sampler's record learns what each of its items
 * carries. The arguments give an optional --device and one path; the whole file is then scanned,
 * and a signal can stop the scan. Each item's description and header frame are taken from the scan
 * before it is freed. The file is opened again as a StreamFileSource and refused if its length is
 * not the scanned frame count. When a record path exists, the sampler lock is taken for the items'
 * slots. A RecordingSource wraps the file for the transporter, and the transporter's result
 * chooses the exit code once the record has been finished.
 */
#include "calls.h"

#include "cli_interrupt.h"
#include "cli_transporter.h"

#include "job/played_stream.h"
#include "record/record.h"
#include "record/sampler_lock.h"
#include "scan/scan.h"
#include "transporter/stream_file.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

int cli_play(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli play [--device NAME|INDEX] STREAM.wav\n";
    // Help is recognised only as the first argument; anywhere later it falls through to the usage
    // error below.
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Plays a stream WAV (16-bit stereo at 44100 Hz, as convert writes it) through\n"
               "the default audio output, or the one that --device chooses (see\n"
               "'vorlane-cli devices'), reading it as it plays and showing the progress on\n"
               "stderr. Before the first frame leaves, the whole file is checked: one data\n"
               "chunk, as long as its items need, every item whole, the sampler's signal at\n"
               "all; a file that fails is refused with the reason, and nothing is played (a\n"
               "FIFO or a device, which cannot be read twice, among them). Ctrl-C, SIGTERM or\n"
               "SIGHUP stops it. '--' ends the options.\n"
               "The record of the sampler learns what the stream carries, as from a job: each\n"
               "item's slot is 'interrupted' before its first frame leaves and holds the item\n"
               "once it has arrived (a sample named 'STREAM.wav, item N'; an erase 'empty';\n"
               "the empty or preset all-data image, as load-empty or load-preset sends it,\n"
               "every slot 'empty' or 'preset'; anything else 'unknown'). One send plays at a\n"
               "time: while another send, erase, load or play of this user plays, it waits,\n"
               "saying so once on stderr.\n"
               "Exit status 0 when played, 1 when the file can't be read or is not a whole\n"
               "stream (the reason on stderr), 2 for a usage error (a --device that matches no\n"
               "output among them), 3 when the audio output can't be opened, ran dry or\n"
               "stopped taking audio, 4 when cancelled.\n",
               usage);
        return CliOk;
    }
    std::string device;
    const char *path = nullptr;
    // After "--", every argument is a path candidate, even one starting with "--", so a file named
    // "--x" can still be played.
    bool options = true; // until a "--"
    for (int i = 1; i < argc; ++i) {
        if (options && strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (options && strcmp(argv[i], "--device") == 0 && i + 1 < argc && *argv[i + 1]) {
            device = argv[++i];
        } else if (!path && !(options && strncmp(argv[i], "--", 2) == 0)) {
            path = argv[i];
        } else {
            fprintf(stderr, "%s", usage);
            return CliUsage;
        }
    }
    if (!path) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    // From here on a signal stops the call in any phase, the check of the file too.
    cli_interrupt_catch();
    // A device name that matches no output is a usage error, as the help promises.
    if (!device.empty() && !cli_device_known("play", device))
        return CliUsage;
    StreamScan *scan = nullptr;
    // The scan may leave scan set even when it fails, and its reason is more precise than the
    // generic result text, so it is preferred when present.
    const ScanResult checked = scan_file(&scan, path, [](void *) { return cli_interrupt_requested(); }, nullptr);
    // The frame count is read now, before scan_free, and is later compared with the length of the
    // reopened file.
    const uint64_t frames = scan ? scan_frames(scan) : 0;
    if (checked == SCAN_STOPPED) {
        fprintf(stderr, "transport cancelled\n");
    } else if (checked != SCAN_OK) {
        fprintf(stderr, "vorlane-cli play: %s: %s\n", path,
                scan ? scan_reason(scan) : scan_result_text(checked));
    }
    // What the record is to learn of each item, and where it begins, known from the
    // stream itself.
    std::error_code ignored;
    std::vector<PlayedItem> items;
    std::vector<uint64_t> headers;
    if (checked == SCAN_OK) {
        // The error_code overload of absolute() keeps a failure from throwing; the normalised path
        // becomes the items' source name in the record.
        items = job_scanned_items(scan, std::filesystem::absolute(path, ignored).lexically_normal().string());
        // headers[k] is the header frame of item k, in the order the scan found the items.
        for (uint32_t k = 0; k < scan_item_count(scan); ++k)
            headers.push_back(scan_item(scan, k)->headerFrame);
    }
    // The scan is freed on every path, including the early return just below.
    scan_free(scan);
    if (checked != SCAN_OK)
        return checked == SCAN_STOPPED ? CliCancelled : CliNothingToSend;
    StreamFileSource file;
    std::string problem;
    // The file may change between the scan and this open; a length that differs from the scanned
    // frames refuses it, with "changed while it was checked" when open gave no reason of its own.
    if (!file.open(path, &problem) || file.length() != frames) {
        fprintf(stderr, "vorlane-cli play: %s: %s\n", path,
                problem.empty() ? "changed while it was checked" : problem.c_str());
        return CliNothingToSend;
    }

    CliTransporter transporter(stderr);
    transporter.chooseOutput(device);
    // One send at a time, as for a job.
    SamplerLock *lock = nullptr;
    // With an empty record path no lock is taken and lock stays null.
    const std::string recordFile = record_path();
    if (!recordFile.empty()) {
        // The slots the items will touch are what is locked; the stop lambda lets a signal end the
        // wait for another holder.
        const SamplerLockResult taken = sampler_lock_take(
            recordFile, job_slots_played(items), true,
            [](const std::string &holder) {
                fprintf(stderr, "vorlane-cli: %s\n", job_waiting_words(holder, true).c_str());
            },
            [] { return cli_interrupt_requested(); }, &lock);
        if (taken == SAMPLER_LOCK_STOPPED)
            fprintf(stderr, "transport cancelled\n");
        else if (taken == SAMPLER_LOCK_UNUSABLE)
            fprintf(stderr, "vorlane-cli play: %s\n", job_result_reason(JobResult::SamplerLockUnusable).c_str());
        // Any result other than taken ends the call: stopped exits as cancelled, and unusable or
        // anything else exits as CliNoAudioOutput.
        if (taken != SAMPLER_LOCK_TAKEN)
            return taken == SAMPLER_LOCK_STOPPED ? CliCancelled : CliNoAudioOutput;
    }
    // The unique_ptr releases the lock on every return below; a null lock is never passed to the
    // deleter.
    std::unique_ptr<SamplerLock, void (*)(SamplerLock *)> held(lock, sampler_lock_release);
    // The lambda gives the frame where item k begins, and the total for k past the last. With
    // headers {0, 5000} and 9000 frames, k=0 gives 0, k=1 gives 5000 and k=2 gives 9000.
    RecordingSource recording(
        &file, [&headers, frames](size_t k) { return k < headers.size() ? headers[k] : frames; }, recordFile,
        std::move(items));
    // start() must come before play() and finish() after it, whatever play returns, so the record
    // is closed even on failure.
    recording.start();
    const int ended = transporter.play(&recording);
    // The stream went out all the same: the exit code says how, the warning that the
    // record is behind.
    const RecordWriterOutcome recorded = recording.finish();
    const std::string behind = job_record_warning(recorded);
    if (!behind.empty())
        fprintf(stderr, "vorlane-cli: warning: %s\n", behind.c_str());
    cli_warn_record_findings(recorded.findings);
    switch (ended) {
    case Transporter::TransportPlayed:
        return CliOk;
    case Transporter::TransportStopped:
        // Stopped while loading: the transport had not said so yet.
        if (!transporter.endShown())
            fprintf(stderr, "transport cancelled\n");
        return CliCancelled;
    case Transporter::TransportStreamNotLoaded:
        fprintf(stderr, "vorlane-cli play: %s: could not be read to its end\n", path);
        return CliNothingToSend;
    case Transporter::TransportRanDry:
    case Transporter::TransportOutputStopped: {
        // ranDryAt counts output frames, so dividing by the rate gives whole seconds. At 44100 Hz,
        // 3969000 frames give 90 seconds, printed as 01:30.
        const unsigned long long seconds = transporter.ranDryAt() / Transporter::OutputSampleRate;
        fprintf(stderr, "vorlane-cli play: the output %s at %02llu:%02llu: what follows may be damaged; "
                "play it again\n", ended == Transporter::TransportRanDry ? "ran dry" : "stopped taking audio",
                seconds / 60, seconds % 60);
        return CliNoAudioOutput;
    }
    }
    // Any other transport result, including failure to open the output, ends here.
    fprintf(stderr, "vorlane-cli play: the audio output could not be opened\n");
    return CliNoAudioOutput;
}
