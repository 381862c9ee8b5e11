// `vorlane-cli audition`: a sound file, or a kit's slot, heard first as the sampler would
// hold it, through a monitor output.
#include "calls.h"
#include "cli_interrupt.h"
#include "fit_options.h"
#include "job_options.h"

#include "audition/audition.h"
#include "commands/tempfile.h"
#include "job/job_account.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// The first form takes a FILE; the second takes the kit's SLOT, with the fitting options shown as
// FIT.... kFitUsage is spliced in, so the fitting options read the same as in send.
const std::string kUsage = std::string("usage: vorlane-cli audition [--mode default|x2|x4] ") + kFitUsage +
                           " [--bits N]\n"
                           "                        [--device NAME|INDEX] FILE\n"
                           "       vorlane-cli audition --kit KIT.toml [--mode default|x2|x4] [FIT...] [--bits N]\n"
                           "                        [--device NAME|INDEX] SLOT\n";

// What to hear: the FILE with the options given, or the kit's SLOT as the kit says (the
// options given override it). False, with the reason on stderr, for a usage error.
bool selectItem(const JobArguments &args, KitSlot *item)
{
    // Exactly one operand is taken: one item is heard at a time. --all, which sends every slot of
    // a kit, is refused here.
    if (args.operands.size() != 1 || args.all) {
        fprintf(stderr, "%s", kUsage.c_str());
        return false;
    }
    // Without a kit, the operand is the FILE, heard with the options given. Slot 0 only fills the
    // field, since no kit names a slot.
    if (args.kit.empty()) {
        *item = KitSlot{args.operands[0], 0, args.mode, args.fit, args.bits};
        return true;
    }
    int slot = 0;
    // The operand must be a slot number; for example, "12" gives slot 12, and "abc" or "100" are
    // refused.
    if (!cli_parse_slot(args.operands[0], &slot)) {
        fprintf(stderr, "vorlane-cli audition: '%s' is not a slot number from 0 to 99\n", args.operands[0]);
        return false;
    }
    std::vector<DropItem> items;
    // When the kit cannot be read, nothing is printed here: cli_read_kit is left to give the
    // reason.
    if (!cli_read_kit(args, "audition", &items, nullptr))
        return false;
    // The first entry for the slot is the one heard. A kit that does not name the slot falls
    // through to the message after the loop.
    for (const DropItem &kitSlot : items) {
        if (kitSlot.slot != slot)
            continue;
        // A kit may set a slot to "" to erase it; for audition that is a usage error, because
        // there is no sound to prepare.
        if (kitSlot.file.empty()) {
            fprintf(stderr, "vorlane-cli audition: the kit sets slot %d to be empty: nothing to hear\n", slot);
            return false;
        }
        *item = kitSlot;
        return true;
    }
    fprintf(stderr, "vorlane-cli audition: the kit says nothing of slot %d\n", slot);
    return false;
}

} // namespace

int cli_audition(int argc, char **argv)
{
    JobArguments args;
    // Only the options of the usage are taken: mode, fitting, bits, kit and device. The job
    // options such as --no-play are refused.
    if (!cli_parse_job_options(argc, argv, OptionMode | OptionFit | OptionBits | OptionKit | OptionDevice, &args)) {
        fprintf(stderr, "%s", kUsage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Plays the sample as the sampler would hold it once sent, so that a choice of\n"
               "fitting, mode and depth is heard before minutes are spent at the instrument:\n"
               "FILE prepared as 'send' prepares it (the fitting steps, then MODE), compressed\n"
               "to the depth of --bits and decompressed again as the sampler decodes it, at the\n"
               "sample's own rate. With --kit, the kit's SLOT as the kit gives it (--mode, the\n"
               "fitting options and --bits given override the kit's for this call).\n"
               "It plays as ordinary audio, at full scale, through the default audio output or\n"
               "the one that --device NAME|INDEX chooses (a monitor: your speakers or\n"
               "headphones, not the sampler's cable; see 'vorlane-cli devices'). It never\n"
               "sends the data signal and never changes the record of the sampler. One line on\n"
               "stderr says what is heard. Ctrl-C, SIGTERM or SIGHUP stops it at once.\n%s%s"
               "Exit status 0 when played to its end, 1 when FILE cannot be prepared (the\n"
               "reason on stderr), 2 for a usage error (a kit that cannot be read, a slot it\n"
               "does not name or sets to be empty, among them), 3 when the output cannot be\n"
               "opened at the sample's rate, 4 when stopped.\n",
               kUsage.c_str(), kFitHelp, kBitsHelp);
        return CliOk;
    }
    KitSlot item;
    // Every failure of selectItem is a usage error, exit 2, and its reason is already on stderr.
    if (!selectItem(args, &item))
        return CliUsage;
    // The signal handlers are set before the preparation, so Ctrl-C, SIGTERM or SIGHUP can stop
    // the fitting and the compression too.
    cli_interrupt_catch();
    AuditionSample sample;
    const AuditionResult prepared = audition_prepare(item, &sample, cli_interrupt_request());
    // Temporary files are removed whatever the preparation returned, so no exit path below leaves
    // them behind.
    tempfile_cleanup();
    // Checked first: a signal caught after the preparation ended still counts as stopped (exit 4)
    // rather than being played.
    if (prepared == AUDITION_STOPPED || cli_interrupt_requested()) {
        fprintf(stderr, "audition stopped\n");
        return CliCancelled;
    }
    // A preparation failure has its own reason in sample.failure; that is the "cannot be prepared"
    // case, exit 1.
    if (prepared == AUDITION_ERROR_PREPARE) {
        fprintf(stderr, "%s: cannot be heard: %s\n", job_printable(item.file).c_str(), sample.failure.c_str());
        return CliNothingToSend;
    }
    // Any other result that is not OK is named by audition_result_text and also exits with 1.
    if (prepared != AUDITION_OK) {
        fprintf(stderr, "vorlane-cli audition: %s: %s\n", job_printable(item.file).c_str(),
                audition_result_text(prepared));
        return CliNothingToSend;
    }
    // The length is the sample count over the rate: for example, 88200 values at 44100 Hz give
    // 2.00 s. The depth shown is item.bits, the depth being heard.
    fprintf(stderr, "hearing %s: %.2f s at %u Hz, %d bits, through %s\n", job_printable(item.file).c_str(),
            static_cast<double>(sample.samples.size()) / sample.sampleRate, sample.sampleRate, item.bits,
            args.device.empty() ? "the default output" : args.device.c_str());
    // Playing blocks until the end or a signal, and it polls the same interrupt request as the
    // preparation.
    const AuditionResult played = audition_play(sample, args.device, cli_interrupt_request());
    if (played == AUDITION_STOPPED) {
        fprintf(stderr, "audition stopped\n");
        return CliCancelled;
    }
    if (played == AUDITION_ERROR_OUTPUT) {
        // The rate is named because the output must open at the sample's own rate; this exits with
        // 3.
        fprintf(stderr, "vorlane-cli audition: %s (%u Hz)\n", audition_result_text(played), sample.sampleRate);
        return CliNoAudioOutput;
    }
    return CliOk;
}
