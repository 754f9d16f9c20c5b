/*
 * Builds the texts that tell a user about a render whose level is too high or whose samples are
 * not finite. LevelControls reads a module's pin table and the patch's start values to find the
 * pins that could lower the output; ClippingWarning appends such a list to its message, after a
 * suggested gain. NonFiniteMessage stands apart and needs only the render summary. Both message
 * functions return an empty string when there is nothing to report.
 */
#include "tools/se_host/render_checks.h"

#include <cmath>
#include <cstdio>

#include "modules/pin_meanings/pin_meaning.h"
#include "se_sdk/se_numeric.h"
#include "tools/common/pin_values.h"
#include "tools/se_host/render_output.h"

namespace setool {
namespace {

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The words may carry a verb, as in "1 sample is" and "2 samples are". Zero takes the plural.
std::string Count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "--gain X" that brings the peak just under full scale: the excess in
// tenths of a decibel, rounded up with room for the gain's own rounding.
std::string GainHint(float peak, double gain_db) {
    // For a peak of 2.0 the excess is 6.0206 dB; adding 0.01 and rounding up to tenths gives 6.1,
    // so a gain of -2 becomes "--gain -8.1". The peak must be above zero for the logarithm;
    // ClippingWarning only gets here with one above 1.
    const double excess = std::ceil((20.0 * std::log10(static_cast<double>(peak)) + 0.01) * 10.0) / 10.0;
    return "--gain " + Format("%g", gain_db - excess);
}

std::string Hints(float peak, double gain_db, const std::vector<LevelControl>& controls) {
    std::string text = "; to lower the level: " + GainHint(peak, gain_db);
    for (size_t i = 0; i < controls.size(); ++i) {
        // The gain hint always comes first, so even a single control is joined with ", or "; with
        // two, the first gets a plain comma.
        text += i + 1 == controls.size() ? ", or " : ", ";
        text += controls[i].pin + (controls[i].now.empty() ? "" : " (" + controls[i].now + ")");
    }
    return text;
}

}  // namespace

std::vector<LevelControl> LevelControls(sehost::Patch& patch, int module, const std::string& prefix) {
    std::vector<LevelControl> controls;
    sehost::Instance& instance = patch.instance(module);
    const pinmeaning::ModuleMeaning* table = PinTableOf(instance);
    if (!table) return controls;
    pinmeaning::Context context;
    context.sample_rate = patch.sample_rate();
    // The list pins are gathered in a pass of their own because the conditions, ranges and
    // readings below all depend on the finished context, whatever the order of the pins in the
    // table.
    for (const pinmeaning::PinMeaning& pin : table->pins) {
        sehost::PinValue value;
        if (pin.role == pinmeaning::Role::List && patch.StartValue(module, pin.index, &value))
            context.choices.emplace_back(pin.index, value.value);
    }
    context = table->Complete(context);
    for (const pinmeaning::PinMeaning& pin : table->pins) {
        const pinmeaning::LevelControl& level = pin.level;
        if (!level.lowers_output) continue;
        // A control may act only while another pin is set to certain entries. With when_entries
        // {1, 3}, a choice of 3 keeps the pin and 2 skips it. Without a condition the pin counts
        // as acting.
        if (level.when_pin >= 0 && !level.when_entries.empty()) {
            const int32_t entry = context.Choice(level.when_pin, -1);
            bool acts = false;
            for (int32_t e : level.when_entries) acts = acts || e == entry;
            if (!acts) continue;
        }
        LevelControl control{prefix + pin.name, ""};
        sehost::PinValue value;
        // A pin without a start value is still listed, but by name alone.
        if (patch.StartValue(module, pin.index, &value)) {
            // The start value is scaled to volts, the unit in which it is compared with the range
            // and passed to the readings.
            const double volts = static_cast<double>(value.sample) * se::kVoltsPerUnit;
            if (volts <= pinmeaning::ActiveRange(*table, pin, context).lo) continue;  // as low as it goes
            // The first reading in decibels supplies the text and ends the search; without one,
            // `now` stays empty and Hints leaves out the parentheses.
            for (const pinmeaning::Reading* reading : pinmeaning::ReadingsInForce(*table, pin, context)) {
                if (reading->unit != pinmeaning::Unit::Decibels) continue;
                control.now = std::string(reading->quantity) + " " +
                              pinmeaning::FormatValue(pinmeaning::ValueAt(*reading, volts, context), reading->unit);
                break;
            }
        }
        controls.push_back(control);
    }
    return controls;
}

std::string ClippingWarning(const RenderSummary& summary, double gain_db, const std::vector<LevelControl>& controls) {
    const float peak = summary.peak();
    // A peak of exactly 1.0 gives no warning. The negated test also returns early for a NaN peak,
    // which would make the gain hint meaningless.
    if (!(peak > 1.0f)) return "";
    const std::string peak_text = "peak " + Format("%+.1f", PeakDbfs(peak)) + " dBFS";
    std::string line = OutputShown(summary.out) + ": ";
    if (summary.integer) {
        // For integer output the channels are chosen by their clipped count, giving a list such as
        // "L 1, R 2".
        std::string per_channel;
        for (const ChannelLevel& level : summary.channels)
            if (level.clipped > 0)
                per_channel += (per_channel.empty() ? "" : ", ") + level.name + " " + std::to_string(level.clipped);
        line += Count(summary.clipped(), "sample", "samples") + " clipped in " + summary.format + " (" + per_channel +
                "), " + peak_text;
    } else {
        // Float output is judged by each channel's own peak, so only the channels above 1.0 are
        // named.
        std::string loud;
        for (const ChannelLevel& level : summary.channels)
            if (level.peak > 1.0f) loud += (loud.empty() ? "" : ", ") + level.name;
        line += peak_text + " (" + loud + "): would clip in an integer format";
    }
    return line + Hints(peak, gain_db, controls);
}

// `allowed` only drops the closing hint about the option; the message itself is still returned.
std::string NonFiniteMessage(const RenderSummary& summary, bool allowed) {
    const int64_t total = summary.nonfinite();
    if (total == 0) return "";
    std::string per_channel;
    for (const ChannelLevel& level : summary.channels) {
        if (level.nonfinite == 0) continue;
        // The index of the first bad sample is turned into seconds: 22050 at a rate of 44100 reads
        // "from 0.5 s". Channels without bad samples were skipped above, so the index is used only
        // where one was counted.
        per_channel += (per_channel.empty() ? "" : ", ") + level.name + " " + std::to_string(level.nonfinite) +
                       " from " + Format("%.6g", static_cast<double>(level.first_nonfinite) / summary.rate) + " s";
    }
    std::string line = OutputShown(summary.out) + ": " + Count(total, "sample is", "samples are") +
                       " not finite (NaN or infinite): " + per_channel + "; " +
                       (summary.integer ? "written as 0 in " + summary.format
                                        : std::string("kept as they are in the float file"));
    if (!allowed) line += " (--allow-nonfinite accepts them)";
    return line;
}

}  // namespace setool
