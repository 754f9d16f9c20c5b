// What se_host says about a finished render's samples beyond its summary:
//   - samples that are not finite (NaN, infinite) make the render fail with
//     exit status 3 (kExitNonFinite) unless the user allows them
//     (--allow-nonfinite), when they are a warning; either way the file is
//     written, integer and compressed files with 0 in their place;
//   - samples beyond full scale are a warning, for float files too (they
//     would clip once turned into integers), with the controls that lower
//     the level: the host's --gain and the module's own level controls, as
//     its pin table names them.
#pragma once

#include <string>
#include <vector>

#include "host/patch.h"
#include "tools/se_host/render_summary.h"

namespace setool {

// The exit status of a render whose output holds samples that are not finite.
constexpr int kExitNonFinite = 3;

// A control of a module that lowers the output's level, as the user names
// it ("Mix" for render, "hall.Mix" for patch), with its level now ("wet
// level +3.52 dB"; empty when the pin moves during the render).
struct LevelControl {
    std::string pin;
    std::string now;
};

// The level controls of `module` in `patch` that act with the list entries
// the module starts with and are not at their lowest already; `prefix`
// goes before each pin's name. None for a module without a pin table.
std::vector<LevelControl> LevelControls(sehost::Patch& patch, int module, const std::string& prefix);

// Empty when every sample of `summary` lies within full scale; else one
// line: "out.wav: 958 samples clipped (L Out 500, R Out 458), peak +3.5
// dBFS; to lower the level: --gain -3.6, or Mix (wet level +3.52 dB)" for
// integer files, "out.wav: peak +3.5 dBFS (L Out): would clip in an integer
// format; ..." for floats. `gain_db` is the host's output level in force.
std::string ClippingWarning(const RenderSummary& summary, double gain_db, const std::vector<LevelControl>& controls);

// Empty when every sample of `summary` is finite; else one line: how many
// are not, per channel and from when, and what the file holds in their
// place; as an error (not `allowed`) it names --allow-nonfinite.
std::string NonFiniteMessage(const RenderSummary& summary, bool allowed);

}  // namespace setool
