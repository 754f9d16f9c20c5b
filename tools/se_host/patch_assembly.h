// One patch put together. A patch file (with --in and --set, as an effect
// chain) and render's module with its files both build through here, so
// the facts they share live once: the rate, block, output gain and tail a
// patch runs with, and the check that no change comes after the render's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/patch.h"
#include "tools/se_host/tail.h"

namespace setool {

// What a patch runs with, as the caller chose it from its own sources.
struct PatchSettings {
    double rate = 48000.0;
    int64_t block = 64;
    double gain_db = 0.0;
    std::string tail, tail_max;  // --tail and --tail-max as typed (tail.h)
    // What a wrong rate or block, and a wrong gain, are said of ("" for
    // nothing): the patch file, the input file, "--gain".
    std::string rate_place, gain_place;
};

class PatchAssembly {
public:
    // Checks the settings and makes the empty patch. False with one line in
    // `error` for a rate or block out of range, a gain outside -120 to +40 dB
    // or a tail that is neither "auto" nor a time.
    // `between`, when given, is the caller's own check made once the rate
    // and block are good and before the gain is read (render's output path),
    // so its faults come in the order a user has always seen them.
    bool Begin(const PatchSettings& settings, std::string* error,
               const std::function<bool(std::string*)>& between = nullptr);

    // The patch being built (after Begin, until Release).
    sehost::Patch& patch() { return *m_patch; }
    double rate() const { return m_rate; }
    float gain() const { return m_gain; }
    const TailSettings& tail() const { return m_tail; }

    // A change the user gave at `frame`; `what` names it in messages
    // ("--at: the change at \"2s\"").
    void AddChange(int64_t frame, std::string what) { m_changes.push_back({frame, std::move(what)}); }
    // A change at or after the end (`frames` and the longest tail allowed)
    // would never reach the module: false with `error` for the first such,
    // or with `allow_late` a warning line for each, added to `warnings`.
    bool CheckChanges(int64_t frames, bool allow_late, std::vector<std::string>* warnings, std::string* error) const;

    // Starts the patch (false with `error`), then hands it over.
    bool Start(std::string* error) { return m_patch->Start(error); }
    std::unique_ptr<sehost::Patch> Release() { return std::move(m_patch); }

private:
    struct Change {
        int64_t frame;
        std::string what;
    };
    std::unique_ptr<sehost::Patch> m_patch;
    double m_rate = 0.0;
    float m_gain = 1.0f;
    TailSettings m_tail;
    std::vector<Change> m_changes;
};

// A module's display name fit to name it in a patch: a '.' would split
// "module.pin", so each becomes '_'.
std::string PatchLabel(std::string name);

}  // namespace setool
