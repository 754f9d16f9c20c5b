// se_host patch FILE.json --out FILE: several modules wired into a patch,
// rendered to an audio file with one channel per named output.
#include "tools/se_host/patch_command.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "tools/common/files.h"
#include "tools/se_host/cli_options.h"
#include "tools/se_host/patch_file.h"
#include "tools/se_host/render_checks.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/render_output.h"
#include "tools/se_host/stdio_files.h"
#include "tools/se_host/tool.h"

namespace {

// Filled by CLI11 and read by RunPatch. `rate` and `block` stay text so that empty can mean "not
// given"; the loader then picks its own fallback, which for the rate is the --in file's before the
// patch file's.
struct PatchOptions {
    std::string file;
    std::string in;
    std::string out;
    std::string rate;   // empty: the file's
    std::string block;  // empty: the file's
    setool::PatchOverrides overrides;
    std::string format;  // empty: from the output's name
    bool json = false;
    bool quiet = false;
    bool allow_nonfinite = false;
};

// Checks the options, loads the patch, renders it and reports, in that order. Each failed step
// ends the command through Fail, so later lines rely on the earlier results being good.
void RunPatch(const PatchOptions& options) {
    std::string error;
    sehost::SampleEncoding encoding;
    if (!setool::ResolveEncoding(options.format, &encoding, &error)) setool::Fail(error);
    // A copy, because the options are const and the parsed rate, block and input path still have
    // to be filled in.
    setool::PatchOverrides overrides = options.overrides;
    if (!options.rate.empty()) {
        double rate = 0;
        if (!setool::ParseSampleRate("--rate", options.rate, &rate, &error)) setool::Fail(error);
        overrides.rate = rate;
    }
    if (!options.block.empty()) {
        int64_t block = 0;
        if (!setool::ParseBlockSize("--block", options.block, &block, &error)) setool::Fail(error);
        overrides.block = block;
    }
    // Checked before the load, so a bad output path is reported without loading any module.
    if (!setool::CheckRenderOutput(options.out, &error)) setool::Fail("--out: " + error);
    // Without --in, `overrides.input` stays empty, which is how the loader and PatchChain know
    // there is no input file.
    if (!options.in.empty() && !setool::InputPath(options.in, &overrides.input, &error)) setool::Fail(error);
    setool::LoadedPatch loaded;
    if (!setool::LoadPatchFile(options.file, overrides, &loaded, &error)) setool::Fail(setool::ForPeople(error));
    for (const auto& warning : loaded.warnings) setool::PrintWarning(warning);

    // `loaded.files` holds just the paths opened for "file" signals. The patch file and --in are
    // added so that the output is compared with them as well, before anything is written.
    std::vector<std::string> read_files = loaded.files;
    read_files.push_back(options.file);
    if (!options.in.empty()) read_files.push_back(options.in);  // its copy, for "-", is no file of the user's
    if (!setool::CheckOutputIsNoInput(options.out, read_files, &error)) setool::Fail(error);

    setool::OutputJob job;
    job.out = options.out;
    job.in = options.in;
    job.format = options.format;
    // The length without its tail; `job.tail` says how far the render may go beyond it.
    job.main_frames = loaded.frames;
    job.tail = loaded.tail;
    job.gain = loaded.gain;
    job.quiet = options.quiet;
    job.channel_names = loaded.outputs;
    // The modules recorded: the tail waits for all of them to go idle.
    std::set<int> recorded;
    // The labels are "module.pin", so "osc.Out" looks up "osc". A set keeps a module once even
    // when several of its pins are outputs. It is not empty, since the loader refuses a patch
    // without outputs.
    for (const std::string& label : loaded.outputs) recorded.insert(loaded.patch->FindModule(label.substr(0, label.find('.'))));
    sehost::Patch* patch = loaded.patch.get();
    // The raw pointer stays valid because `loaded` owns the patch and lives until RunPatch ends,
    // past the WriteRender call that takes the job. One module still awake is enough to answer
    // false.
    job.idle = [patch, recorded] {
        for (int module : recorded)
            if (!patch->sleeping(module)) return false;
        return true;
    };

    std::vector<setool::LevelControl> level_controls;
    // Only recorded modules are asked for level controls, each with its name and a dot as prefix
    // ("osc.") to tell equal names on different modules apart.
    for (int module : recorded)
        for (auto& control : setool::LevelControls(*loaded.patch, module, loaded.patch->module_name(module) + "."))
            level_controls.push_back(control);

    setool::RenderSummary summary;
    if (!setool::WriteRender(*loaded.patch, job, &summary, &error)) setool::Fail(setool::ForPeople(error));
    // --json prints the summary even with --quiet. When the audio itself goes to standard output,
    // the summary moves to stderr so that its text does not mix with the samples.
    if (!options.quiet || options.json)
        setool::PrintSummary(summary, options.json, setool::IsStdio(options.out) ? stderr : stdout);
    const std::string clipping = setool::ClippingWarning(summary, loaded.gain_db, level_controls);
    if (!clipping.empty()) setool::PrintWarning(clipping);
    const std::string nonfinite = setool::NonFiniteMessage(summary, options.allow_nonfinite);
    if (nonfinite.empty()) return;
    if (options.allow_nonfinite) {
        setool::PrintWarning(nonfinite);
        return;
    }
    // Thrown here instead of through Fail, so that the exit status is kExitNonFinite and not the
    // general 1. WriteRender has already returned, so the summary and any clipping warning come
    // out before this error.
    setool::PrintError(nonfinite);
    throw CLI::RuntimeError(setool::kExitNonFinite);
}

}  // namespace

void RegisterPatchCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them when the command line is parsed, after
    // this function has returned. The callback's copy of the shared pointer keeps them alive until
    // then.
    auto options = std::make_shared<PatchOptions>();
    CLI::App* patch = app.add_subcommand("patch", "Render a patch of modules described in a JSON file");
    patch->add_option("file", options->file, "The patch file (JSON: modules, wires, signals, inputs, outputs)")
        ->required()
        ->type_name("FILE.json");
    patch->add_option("--in", options->in,
                      "Audio file (- for standard input) for the patch's \"inputs\" pins, or else read by every "
                      "\"file\" signal in place of its own")
        ->type_name("FILE");
    patch->add_option("--out", options->out,
                      "Output audio file, of the type its ending names (.wav, .flac, .ogg, .mp3, ...; - for a WAV "
                      "on standard output; a device such as /dev/null is written straight); one channel per entry "
                      "of \"outputs\"")
        ->required()
        ->type_name("FILE");
    // Each text is kept as typed; PatchChain reads it once the module it names has been added, as
    // the pin must exist first.
    setool::Repeatable(patch->add_option("--set", options->overrides.sets,
                      "A module's pin value instead of the file's (osc.Pitch=6V, filter.Mode=Peak); repeatable")
        ->type_name("MODULE.PIN=VALUE"));
    patch->add_option("--rate", options->rate,
                      "Sample rate, a whole number of Hz from 8000 to 192000 (default: the --in file's, else the "
                      "patch file's, else 48000)")
        ->type_name("HZ");
    patch->add_option("--block", options->block, "Block size in frames, 1 to " + std::to_string(setool::kMaxBlockSize) + ", instead of the file's")->type_name("N");
    patch->add_option("--seconds", options->overrides.seconds, "Length, instead of the file's")->type_name("S");
    // Unset differs from zero: --gain 0 replaces the file's "gain" with 0 dB, while leaving it out
    // keeps the file's value.
    patch->add_option("--gain", options->overrides.gain_db, "Output level in dB, instead of the file's \"gain\"")
        ->type_name("DB");
    patch->add_option("--format", options->format,
                      "Output samples: float, double, pcm16, pcm24, pcm32, pcm8, ulaw, alaw, vorbis, opus, mp3, ... "
                      "(default auto: float where the file type holds it, pcm24 for .flac, vorbis for .ogg, ...)")
        ->type_name("F");
    // Kept as text because PatchAssembly::Begin turns it into frames, which needs the final sample
    // rate.
    patch->add_option("--tail", options->overrides.tail,
                      "Render on past the end: auto (until the recorded modules go idle or the output stays below "
                      "-120 dBFS for 1 s) or a time (2.5s)")
        ->type_name("auto|TIME");
    patch->add_option("--tail-max", options->overrides.tail_max,
                      "The longest automatic tail (default 30s, at most 3600s; a longer render takes a fixed --tail)")
        ->type_name("TIME");
    patch->add_flag("--json", options->json, "The summary as one line of JSON (also with --quiet)");
    patch->add_flag("--quiet,-q", options->quiet, "No progress bar and no summary");
    patch->add_flag("--allow-nonfinite", options->allow_nonfinite,
                    "Output samples that are not finite (NaN, infinite) are a warning instead of an error (exit "
                    "status 3); the file is written either way, with 0 in their place in all but float files");
    patch->add_flag("--allow-late", options->overrides.allow_late,
                    "A step at or after the end (tail included) is a warning instead of an error (it has no effect)");
    // The lambda captures the pointer by value; a reference would dangle once this function
    // returns.
    patch->callback([options] { RunPatch(*options); });
}
