// Patch files: modules, wires, the host's own signals and the outputs, as
// JSON. docs/patch-format.md describes every key, with two examples that
// the test suite loads; tools/se_host/patches/ holds more. In brief:
//
//   {"seconds": 3, "modules": [{"name": "osc", "module": "se_purewave", "set": {"Pitch": "A4"}},
//                              {"name": "hall", "module": "se_hall"}],
//    "wires": [["osc.Signal Out", "hall.L In (mono)"]],
//    "outputs": ["hall.L Out", "hall.R Out"]}
//
// Values are read as on the command line (numbers are volts on a stream and
// entry numbers on a list; strings like "7V", "1kHz", "-6dB", "A4", a raw
// sample "0.7raw", "Peak"; a Stream value in a real unit is read with the
// module's list values in force at its time); "gain" is the
// host's output level in dB, applied to the file only. The first of the
// "steps" holds from the start; a "ramp" holds its first value until its
// first time and its last value after its last; {"impulse": V} plays one
// sample of V at the start and silence after. Times are seconds as numbers,
// or strings like "1.5s", "250ms", "12000smp". A module is a deliverable's
// name, looked up as se_host looks names up, or a path relative to the patch
// file; so is an audio file. "comment" keys are allowed anywhere and ignored.
//
// A patch as an effect chain: "inputs" lists the pins that the channels of
// the command line's audio file (--in) feed, in order; a patch without
// "inputs" has --in read by every "file" signal instead of its own file;
// either way the patch runs at the --in file's rate, not at its "rate";
// patch_chain.h has the details, also of --set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/patch.h"
#include "tools/se_host/tail.h"

namespace setool {

// The deepest nesting of lists and objects a patch file may have. Real
// patches need five levels; the limit keeps every step that walks or copies
// the parsed file (which recurses) far from the stack's end.
constexpr int kMaxPatchDepth = 32;

// Command-line values that win over the file's; unset ones leave the file's.
struct PatchOverrides {
    std::optional<double> rate;     // else the rate of `input`, else the file's "rate", else 48000 (checked: whole hertz in range)
    std::optional<int64_t> block;   // else the file's "block", else 64
    std::string seconds;            // empty: the file's "seconds", else the longest audio file
    std::optional<double> gain_db;  // else the file's "gain"
    bool allow_late = false;        // a step at or after the end: a warning, not an error
    std::string input;              // --in: the file fed to "inputs", or else read by every "file" signal
    std::vector<std::string> sets;  // --set "module.pin=value": wins over any value the file gives that pin
    // --tail and --tail-max as typed (tail.h), read at the patch's rate; a
    // step during the longest tail they allow is no late step.
    std::string tail, tail_max;
};

struct LoadedPatch {
    std::unique_ptr<sehost::Patch> patch;  // started, ready to Run
    double rate = 0.0;
    int64_t frames = 0;
    float gain = 1.0f;                     // the output level as a factor ("gain" in dB)
    double gain_db = 0.0;                  // the same in decibels
    std::vector<std::string> outputs;      // "module.pin" per output channel
    std::vector<std::string> warnings;     // one line each, for the caller to print
    std::vector<std::string> files;        // the audio files its "file" signals read
    TailSettings tail;                     // from the overrides' --tail and --tail-max
};

// Reads, checks, builds and starts the patch in `path`. False with one line
// in `error`: the file is missing, a directory, or does not parse (with line
// and column), it nests deeper than kMaxPatchDepth (with the place), a key
// or value is wrong (with its place, "signals[2].to"), a key appears twice,
// a step comes at or after the end, tail included (unless allow_late), the
// tail is neither "auto" nor a time, a wire joins two
// outputs, a pin is fed twice, the wires form a cycle, or a module cannot
// be loaded.
bool LoadPatchFile(const std::string& path, const PatchOverrides& overrides, LoadedPatch* loaded,
                   std::string* error);

// The same for patch text; `name` stands for the file in messages and
// `base_dir` is where relative paths start.
bool LoadPatchText(const std::string& text, const std::string& name, const std::string& base_dir,
                   const PatchOverrides& overrides, LoadedPatch* loaded, std::string* error);

}  // namespace setool
