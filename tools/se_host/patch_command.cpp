// se_host patch FILE.json --out FILE: several modules wired into a patch,
// rendered to an audio file with one channel per named output.
#include "tools/se_host/patch_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "host/audio_file.h"
#include "tools/common/files.h"
#include "tools/common/text.h"
#include "tools/se_host/patch_file.h"
#include "tools/se_host/render_loop.h"
#include "tools/se_host/tool.h"

namespace {

struct PatchOptions {
    std::string file;
    std::string out;
    std::string rate;   // empty: the file's
    std::string block;  // empty: the file's
    setool::PatchOverrides overrides;
    std::string format = "float";
    bool quiet = false;
};

void RunPatch(const PatchOptions& options) {
    std::string error;
    sehost::SampleEncoding encoding;
    if (!sehost::ParseSampleEncoding(options.format, &encoding))
        setool::Fail("--format " + options.format + " is not one of " + sehost::SampleEncodingNames());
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
    if (!setool::CheckOutputFile(options.out, &error)) setool::Fail("--out: " + error);
    setool::LoadedPatch loaded;
    if (!setool::LoadPatchFile(options.file, overrides, &loaded, &error)) setool::Fail(error);
    for (const auto& warning : loaded.warnings) setool::PrintWarning(warning);
    const setool::InterruptGuard interrupt;  // from before the file exists
    sehost::WriteOptions write;
    write.frames = loaded.frames;
    auto writer = sehost::AudioWriter::Create(options.out, loaded.patch->output_count(),
                                              static_cast<int32_t>(loaded.rate), encoding, write, &error);
    if (!writer) setool::Fail(error);
    if (!setool::RenderToFile(*loaded.patch, loaded.frames, *writer, loaded.gain, options.quiet, &error))
        setool::Fail(error);
    if (!writer->Commit(&error)) setool::Fail(error);
    if (!options.quiet) {
        const std::string names = setool::JoinNames(loaded.outputs);
        std::printf("wrote %s: %zu channel%s (%s), %.0f Hz, %.3f s\n", options.out.c_str(), loaded.outputs.size(),
                    loaded.outputs.size() == 1 ? "" : "s", names.c_str(), loaded.rate,
                    static_cast<double>(loaded.frames) / loaded.rate);
    }
}

}  // namespace

void RegisterPatchCommand(CLI::App& app) {
    auto options = std::make_shared<PatchOptions>();
    CLI::App* patch = app.add_subcommand("patch", "Render a patch of modules described in a JSON file");
    patch->add_option("file", options->file, "The patch file (JSON: modules, wires, signals, outputs)")
        ->required()
        ->type_name("FILE.json");
    patch->add_option("--out", options->out, "Output audio file; one channel per entry of \"outputs\"")
        ->required()
        ->type_name("FILE");
    patch->add_option("--rate", options->rate, "Sample rate, a whole number of Hz from 8000 to 192000, instead of the file's")
        ->type_name("HZ");
    patch->add_option("--block", options->block, "Block size in frames, 1 to 8192, instead of the file's")->type_name("N");
    patch->add_option("--seconds", options->overrides.seconds, "Length, instead of the file's")->type_name("S");
    patch->add_option("--gain", options->overrides.gain_db, "Output level in dB, instead of the file's \"gain\"")
        ->type_name("DB");
    patch->add_option("--format", options->format, "Output samples: float, double, pcm16, pcm24, pcm32")
        ->capture_default_str()
        ->type_name("F");
    patch->add_flag("--quiet,-q", options->quiet, "No progress bar and no summary line");
    patch->add_flag("--allow-late", options->overrides.allow_late,
                    "A step at or after the end is a warning instead of an error (it has no effect)");
    patch->callback([options] { RunPatch(*options); });
}
