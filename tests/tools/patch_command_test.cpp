// se_host patch, end to end: patches rendered by the program and checked
// sample for sample against the same modules wired and run by hand here,
// and the patch-file errors.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/library.h"
#include "tests/tools/tool_harness.h"

namespace {

using toolstest::HandUpdate;
using toolstest::RunHost;
using toolstest::Scratch;

// A host written out by hand for a fixed chain of modules: host signals per
// pin, wires to a later module, statuses forwarded along the wires.
class HandPatch {
public:
    // One module and what it is fed. Wires and callers hold raw pointers or references to these
    // objects, so a Module has to stay at one address from Add until the last Run; the owning list
    // keeps them behind unique_ptr for that.
    struct Module {
        std::unique_ptr<sehost::Instance> instance;
        // Keyed by pin and called with the absolute frame, not the offset in the block, so a
        // signal does not depend on the block size. Pins fed by a wire are left out, because the
        // upstream module's copy fills their buffer.
        std::map<int32_t, std::function<float(int64_t)>> inputs;
        std::vector<HandUpdate> updates;  // the host's, in time order
        // Index of the first update not yet sent. It only moves forward and stops at the first
        // update beyond the current block, so an entry listed out of order would hold back the
        // ones after it.
        size_t next = 0;
        // Statuses from upstream modules, put here by Forward while opening or earlier in the same
        // block, and emptied just before this module processes.
        std::vector<HandUpdate> forwarded;
        struct Wire {
            int32_t out;
            Module* to;
            int32_t in;
        };
        std::vector<Wire> wires;
    };

    // The order of the calls is the processing order, and the index into `connected` in Run. The
    // reference returned stays good when more modules are added, since the list grows by moving
    // the pointers and not the modules.
    Module& Add(const sehost::Library& library) {
        m_modules.push_back(std::make_unique<Module>());
        m_modules.back()->instance = std::make_unique<sehost::Instance>(library.factory());
        return *m_modules.back();
    }
    // The target must have been added after the source. Otherwise it would already have run when
    // the source's samples and statuses arrive, and would hear them a block late.
    static void Wire(Module& from, int32_t out, Module& to, int32_t in) { from.wires.push_back({out, &to, in}); }

    // Opens every module (in the order added, which must be upstream first)
    // with `connected` pins per module, then runs `frames` frames.
    std::vector<std::vector<float>> Run(float rate, int32_t block, int64_t frames,
                                        const std::vector<std::vector<int32_t>>& connected,
                                        const std::vector<std::pair<Module*, int32_t>>& outputs) {
        // Reads `connected` by module index, so it needs an entry for each module, in the order
        // they were added.
        for (size_t m = 0; m < m_modules.size(); ++m)
            toolstest::OpenLikeHost(*m_modules[m]->instance, rate, block, connected[m]);
        // Statuses reported while opening go down the wires now, stamped frame 0 or later, so the
        // downstream modules have them before their first Process.
        for (auto& module : m_modules) Forward(*module, 0);
        std::vector<std::vector<float>> collected(outputs.size());
        // The last block may be short: 12000 frames in blocks of 64 make 187 full blocks (11968
        // frames) and a final one of 32.
        for (int64_t start = 0; start < frames; start += block) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
            for (auto& module : m_modules) {
                sehost::Instance& inst = *module->instance;
                // Host samples are written before Process and again for each block, from index 0
                // of the buffer.
                for (const auto& input : module->inputs)
                    for (int32_t k = 0; k < n; ++k) inst.Buffer(input.first)[k] = input.second(start + k);
                // Sends the updates that fall before the end of this block. With blocks of 50, an
                // update at frame 500 is not sent in the block starting at 450, since 500 is not
                // below 500, but in the next one. The clock passed on is the absolute frame, not
                // an offset into the block.
                while (module->next < module->updates.size() && module->updates[module->next].frame < start + n) {
                    const HandUpdate& u = module->updates[module->next++];
                    inst.SendPinUpdate(u.pin, static_cast<uint32_t>(u.frame), u.status, u.value);
                }
                // Forwarded statuses follow the host's own updates; the two lists are not merged
                // by time.
                for (const HandUpdate& u : module->forwarded)
                    inst.SendPinUpdate(u.pin, static_cast<uint32_t>(u.frame), u.status, u.value);
                // Without this the same statuses would be sent again in the next block.
                module->forwarded.clear();
                // The buffers hold just the current block, so the range starts at 0 even though
                // the update clocks count from the start of the run.
                inst.Process(0, n);
                // Runs after Process, when the reports of this block exist, and before the loop
                // reaches the modules downstream, which therefore get them within the same block.
                Forward(*module, start);
                // The copy has to wait for Process to fill the output buffer. An output with
                // several wires is copied once for each of them.
                for (const auto& wire : module->wires)
                    std::copy(inst.Buffer(wire.out), inst.Buffer(wire.out) + n, wire.to->instance->Buffer(wire.in));
            }
            // The next block overwrites the buffers, so the samples are gathered now. Channel o is
            // outputs[o], and any module's output can be taken, wired onward or not.
            for (size_t o = 0; o < outputs.size(); ++o) {
                const float* samples = outputs[o].first->instance->Buffer(outputs[o].second);
                collected[o].insert(collected[o].end(), samples, samples + n);
            }
        }
        return collected;
    }

private:
    // Turns the reports of one module into updates for the pins its wires lead to: a report on an
    // output with two wires becomes two updates, one on an unwired pin is dropped. A clock earlier
    // than the block's start is raised to it, so a report clocked 90 in a block starting at 100 is
    // sent as 100.
    static void Forward(Module& module, int64_t start) {
        for (const auto& report : module.instance->status_reports())
            for (const auto& wire : module.wires)
                if (wire.out == report.pin)
                    wire.to->forwarded.push_back({std::max<int64_t>(report.clock, start), wire.in, report.status, 0});
        // Reports left in place would be forwarded again after the next block, with their clocks
        // raised to that block's start.
        module.instance->ClearStatusReports();
    }
    // Owns the modules, in processing order.
    std::vector<std::unique_ptr<Module>> m_modules;
};

// Straight lines through (frame, sample) points, held before and after.
std::function<float(int64_t)> Ramp(std::vector<std::pair<int64_t, float>> points) {
    // The points are captured by value, so the function can be kept in a Module after the
    // arguments are gone. At least one point is needed, as front() and back() are read without a
    // check.
    return [points](int64_t k) {
        if (k < points.front().first) return points.front().second;
        for (size_t i = 1; i < points.size(); ++i) {
            // The first point beyond k ends the segment, and k is never before the segment's
            // start. Two points at the same frame therefore never form a segment here, and the
            // division below cannot be by zero.
            if (k < points[i].first) {
                const auto& a = points[i - 1];
                const auto& b = points[i];
                // For the points (500, 0.1) and (4000, 0.4), frame 2250 gives t = 1750 / 3500 =
                // 0.5 and a sample of 0.25.
                const double t = static_cast<double>(k - a.first) / static_cast<double>(b.first - a.first);
                // Computed in double and rounded to float once at the end. The comparison with the
                // rendered file is exact, so float steps in between could make it fail in the last
                // bit.
                return static_cast<float>(static_cast<double>(a.second) +
                                          (static_cast<double>(b.second) - static_cast<double>(a.second)) * t);
            }
        }
        return points.back().second;
    };
}

// Value of the last point at or before the frame; before the first point its value is held. With
// (0, 0.4), (1000, 0.5), frame 999 gives 0.4 and frame 1000 gives 0.5. The loop runs through to
// the end, so the points must be in time order, and of two at the same frame the later one wins.
std::function<float(int64_t)> Steps(std::vector<std::pair<int64_t, float>> points) {
    return [points](int64_t k) {
        float value = points.front().second;
        for (const auto& p : points)
            if (k >= p.first) value = p.second;
        return value;
    };
}

HandUpdate At(int64_t frame, int32_t pin, int32_t status, int32_t value = 0) { return {frame, pin, status, value}; }

// Exact equality, with no tolerance. The ASSERT forms stop at the first difference, which keeps a
// mismatch from printing thousands of lines, and the size checks come first because the loops
// index both sides by the expected size.
void ExpectSameChannels(const std::vector<std::vector<float>>& file, const std::vector<std::vector<float>>& expected) {
    ASSERT_EQ(file.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c) {
        ASSERT_EQ(file[c].size(), expected[c].size());
        for (size_t k = 0; k < expected[c].size(); ++k)
            ASSERT_EQ(file[c][k], expected[c][k]) << "channel " << c << " sample " << k;
    }
}

// Glide into the oscillator (declared the other way round), a second glide
// on an audio file: steps, a ramp, a constant, a file, three outputs.
TEST(SeHostPatch, MatchesTheModulesWiredByHand) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    TOOLSTEST_REQUIRE(glide, "se_glide");
    Scratch scratch;
    std::vector<float> in(5000);
    // A sawtooth from 0 to 0.699 with a period of 700 samples. Its 5000 samples are fewer than the
    // 6000 frames rendered, so the patch also has to run on past the end of the file.
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k % 700) / 1000.0f;
    toolstest::WriteWav(scratch.Path("in.wav"), {in}, 44100);
    // The oscillator is declared before the glide that feeds it, so the program has to find the
    // processing order from the wires. The values mix a number with V, a bare number and raw: 4V
    // is the sample 0.4, a bare 5 is 0.5, and 0.45raw is 0.45 as it stands.
    toolstest::WriteText(scratch.Path("p.json"), R"({
  "comment": "checked by hand in the test",
  "rate": 44100, "block": 50, "seconds": "6000smp",
  "modules": [
    {"name": "osc", "module": "se_purewave"},
    {"name": "g", "module": "se_glide"},
    {"name": "g2", "module": "se_glide", "set": {"Smooth Rate": "2V"}}
  ],
  "wires": [["g.Output", "osc.Pitch"]],
  "signals": [
    {"to": "g.Input", "steps": [[0, "4V"], ["1000smp", 5], ["3000smp", "0.45raw"]]},
    {"to": "g.Smooth Rate", "ramp": [["500smp", "1V"], ["4000smp", "4V"]]},
    {"to": "g2.Input", "file": "in.wav"}
  ],
  "outputs": ["osc.Signal Out", "g2.Output", "g.Output"]
})");
    const std::string out = scratch.Path("out.wav");
    const auto r = RunHost({"patch", scratch.Path("p.json"), "--out", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The channels are named in the order of the patch's outputs, and 6000 / 44100 = 0.136 s.
    EXPECT_NE(r.out.find("3 channels (osc.Signal Out, g2.Output, g.Output), 44100 Hz, 0.136 s"), std::string::npos)
        << r.out;

    HandPatch hand;
    // Added upstream first, unlike the order in the patch file. The second glide has no wires, so
    // its place is free.
    auto& g = hand.Add(*glide);
    auto& osc = hand.Add(*purewave);
    auto& g2 = hand.Add(*glide);
    HandPatch::Wire(g, 2, osc, 0);
    g.inputs = {{0, Steps({{0, 0.4f}, {1000, 0.5f}, {3000, 0.45f}})}, {1, Ramp({{500, 0.1f}, {4000, 0.4f}})}};
    // Both pins share one list, which has to be sorted by frame. A step is a OneOff at its frame,
    // while the ramp is Static up to its first point, Streaming from 500 and Static again from its
    // last point at 4000.
    g.updates = {At(0, 0, PinStatus::Static), At(0, 1, PinStatus::Static), At(500, 1, PinStatus::Streaming),
                 At(1000, 0, PinStatus::OneOff), At(3000, 0, PinStatus::OneOff), At(4000, 1, PinStatus::Static)};
    // No host samples: Pitch comes over the wire from the glide.
    osc.inputs = {};
    // Pin 2, Freq Scale, is not mentioned in the patch, yet the host is expected to send its value
    // 0 at the start.
    osc.updates = {At(0, 2, PinStatus::Static, 0)};
    // Past the file's last sample the signal is silence. The lambda refers to `in`, which outlives
    // the run.
    g2.inputs = {{0, [&](int64_t k) { return k < 5000 ? in[static_cast<size_t>(k)] : 0.0f; }},
                 {1, [](int64_t) { return 0.2f; }}};
    // The file pin streams while there are samples and turns Static at 5000, the first frame after
    // them.
    g2.updates = {At(0, 0, PinStatus::Streaming), At(0, 1, PinStatus::Static), At(5000, 0, PinStatus::Static)};
    // The pin lists follow the order of the Add calls (g, osc, g2), whereas the outputs follow the
    // patch's list, as they decide the channel order. Pin 2 of the oscillator is not listed as
    // connected because nothing in the patch uses it.
    const auto expected = hand.Run(44100.0f, 50, 6000, {{0, 1, 2}, {0, 1}, {0, 1, 2}}, {{&osc, 1}, {&g2, 2}, {&g, 2}});
    ExpectSameChannels(toolstest::ReadAudio(out), expected);
}

// The four modules in a chain, as in the demo: statuses travel down the
// chain (the reverb runs its full process only while its input streams) and
// the filter's Mode changes at an exact sample.
TEST(SeHostPatch, FullChainMatchesByHand) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    TOOLSTEST_REQUIRE(glide, "se_glide");
    TOOLSTEST_REQUIRE(sieve, "se_sieve");
    TOOLSTEST_REQUIRE(hall, "se_hall");
    Scratch scratch;
    // At 48000 Hz the 0.25 s are 12000 frames, which is not a multiple of the 64-frame block, so
    // the final short block is covered too.
    toolstest::WriteText(scratch.Path("chain.json"), R"json({
  "rate": 48000, "block": 64, "seconds": 0.25,
  "modules": [
    {"name": "glide", "module": "se_glide", "set": {"Smooth Rate": "3V"}},
    {"name": "osc", "module": "se_purewave"},
    {"name": "filter", "module": "se_sieve", "set": {"Q": "7V"}},
    {"name": "hall", "module": "se_hall", "set": {"Mix": "-1V", "Size": "6V"}}
  ],
  "wires": [["glide.Output", "osc.Pitch"], ["osc.Signal Out", "filter.Input"], ["filter.Output", "hall.L In (mono)"]],
  "signals": [
    {"to": "glide.Input", "steps": [[0, "4V"], ["0.05s", "4.5V"], ["0.1s", "5V"]]},
    {"to": "filter.Cut", "ramp": [[0, "5V"], ["0.2s", "8V"]]},
    {"to": "filter.Mode", "steps": [[0, "Low Pass"], ["0.07s", "Peak"]]}
  ],
  "outputs": ["hall.L Out", "hall.R Out"]
})json");
    const std::string out = scratch.Path("out.wav");
    const auto r = RunHost({"patch", scratch.Path("chain.json"), "--out", out, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    HandPatch hand;
    auto& gl = hand.Add(*glide);
    auto& osc = hand.Add(*purewave);
    auto& filter = hand.Add(*sieve);
    auto& hall_m = hand.Add(*hall);
    HandPatch::Wire(gl, 2, osc, 0);
    HandPatch::Wire(osc, 1, filter, 0);
    HandPatch::Wire(filter, 4, hall_m, 0);
    // The step times are 0.05 s x 48000 = 2400 and 0.1 s x 48000 = 4800.
    gl.inputs = {{0, Steps({{0, 0.4f}, {2400, 0.45f}, {4800, 0.5f}})}, {1, [](int64_t) { return 0.3f; }}};
    gl.updates = {At(0, 0, PinStatus::Static), At(0, 1, PinStatus::Static), At(2400, 0, PinStatus::OneOff),
                  At(4800, 0, PinStatus::OneOff)};
    osc.updates = {At(0, 2, PinStatus::Static, 0)};
    // Cut follows the ramp up to 0.2 s, frame 9600. Gain, pin 3, is not set in the patch and is
    // expected at 0.
    filter.inputs = {{1, Ramp({{0, 0.5f}, {9600, 0.8f}})}, {2, [](int64_t) { return 0.7f; }},
                     {3, [](int64_t) { return 0.0f; }}};
    // The ramp starts at frame 0, so Cut is Streaming at once with no Static before it. Mode turns
    // to Peak, entry 6, at 0.07 s x 48000 = 3360, which is 32 frames into the block starting at
    // 3328. Input gets no update from the host here; its status arrives over the wire.
    filter.updates = {At(0, 1, PinStatus::Streaming), At(0, 2, PinStatus::Static), At(0, 3, PinStatus::Static),
                      At(0, 5, PinStatus::Static, 0), At(3360, 5, PinStatus::OneOff, 6), At(9600, 1, PinStatus::Static)};
    // The patch sets just Size (6V, 0.6) and Mix (-1V, -0.1). The other values are what the host
    // is expected to feed pins that the patch leaves alone.
    hall_m.inputs = {{1, [](int64_t) { return 0.8f; }}, {4, [](int64_t) { return 0.0f; }},
                     {5, [](int64_t) { return 0.6f; }}, {6, [](int64_t) { return 0.5f; }},
                     {7, [](int64_t) { return 0.5f; }}, {8, [](int64_t) { return -0.1f; }}};
    // Pins left alone still get a Static update at frame 0, like those that are set.
    hall_m.updates = {At(0, 1, PinStatus::Static), At(0, 4, PinStatus::Static), At(0, 5, PinStatus::Static),
                      At(0, 6, PinStatus::Static), At(0, 7, PinStatus::Static), At(0, 8, PinStatus::Static),
                      At(0, 9, PinStatus::Static, 0)};
    // A pin counts as connected when a wire, a signal, a set or an output of the patch uses it.
    // The filter's Gain (3) is therefore missing from its list, and the reverb's has its input 0,
    // the outputs 2 and 3, and the two pins set, 5 and 8.
    const auto expected = hand.Run(48000.0f, 64, 12000,
                                   {{0, 1, 2}, {0, 1}, {0, 1, 2, 4, 5}, {0, 2, 3, 5, 8}},
                                   {{&hall_m, 2}, {&hall_m, 3}});
    ExpectSameChannels(toolstest::ReadAudio(out), expected);
}

// A Stream value in a unit that a list decides is read with the list's
// entry at its time, even when the list's signal comes later in the file:
// Q "2oct" after Mode turns to entry 1 is the same as Q 5 V.
TEST(SeHostPatch, ListSignalsLaterInTheFileDecideEarlierUnits) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    TOOLSTEST_REQUIRE(sieve, "se_sieve");
    Scratch scratch;
    // Mode turns to entry 1 at 0.05 s and the Q under test comes at 0.06 s, but Mode's signal
    // stands after Q's in the file. Reading the signals strictly one after the other would not yet
    // know the entry when it meets the unit.
    const auto patch_with = [](const std::string& later_q) {
        return R"({"seconds": 0.1, "modules": [{"name": "osc", "module": "se_purewave"},
                   {"name": "filter", "module": "se_sieve", "set": {"Cut": "1kHz"}}],
          "wires": [["osc.Signal Out", "filter.Input"]],
          "signals": [{"to": "filter.Q", "steps": [[0, "1V"], ["0.06s", ")" + later_q + R"("]]},
                      {"to": "filter.Mode", "steps": [[0, 0], ["0.05s", 1]]}],
          "outputs": ["filter.Output"]})";
    };
    std::vector<std::vector<float>> outputs;
    // Both patches go through the program; the WAV names differ so that the second render does not
    // replace the first.
    for (const std::string q : {"2oct", "5V"}) {
        SCOPED_TRACE(q);
        toolstest::WriteText(scratch.Path("p.json"), patch_with(q));
        const auto r = RunHost({"patch", scratch.Path("p.json"), "--out", scratch.Path(q + ".wav"), "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Success alone is not enough: a value accepted with a message on stderr fails as well.
        EXPECT_EQ(r.err, "");
        outputs.push_back(toolstest::ReadAudio(scratch.Path(q + ".wav"))[0]);
    }
    ExpectSameChannels({outputs[0]}, {outputs[1]});
}

TEST(SeHostPatch, FileErrorsOneLineNoOutput) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    TOOLSTEST_REQUIRE(glide, "se_glide");
    Scratch scratch;
    // For the case that feeds this file to a patch without a rate, where the program must refuse
    // it instead of resampling.
    toolstest::WriteWav(scratch.Path("at44k.wav"), {std::vector<float>(100)}, 44100);
    // Bare JSON fragments without outer braces or trailing commas; the cases put them together
    // with the faulty part in between.
    const std::string modules = R"("modules": [{"name": "osc", "module": "se_purewave"},
                {"name": "g", "module": "se_glide"}, {"name": "g2", "module": "se_glide"}])";
    const std::string outputs = R"("outputs": ["osc.Signal Out"])";
    struct Case {
        std::string text;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"{\n  \"seconds\": 1,\n  \"modules\": [\n    {\"module\": \"se_purewave\",}\n  ]\n}", "p.json:4:30: syntax error while parsing object key"},
        // The place counts lines and bytes, past two-byte letters on the same line.
        {"{\n  \"comment\": \"Gr\u00fc\u00dfe\", \"seconds\": 1,,\n}",
         "p.json:2:38: syntax error while parsing object key - unexpected ','"},
        {"{" + modules + R"(, "seconds": 1, "wires": [["osc.Signal Out", "g.Output"]], )" + outputs + "}",
         "wire osc.Signal Out -> g.Output connects an output to an output"},
        {"{" + modules + R"(, "seconds": 1, "wires": [["g.Output", "osc.Pitch"]],
           "signals": [{"to": "osc.Pitch", "constant": 5}], )" + outputs + "}",
         "osc.Pitch is fed twice: by a wire from g.Output and by a host signal"},
        {"{" + modules + R"(, "seconds": 1, "signals": [{"to": "g.Input", "constant": 1}, {"to": "g.Input", "constant": 2}], )" +
             outputs + "}",
         "g.Input is fed twice"},
        {"{" + modules + R"(, "seconds": 1, "signals": [{"to": "g.Input", "constant": 1, "constant": 2}], )" + outputs + "}",
         "the key \"constant\" appears twice"},
        {"{" + modules + R"(, "seconds": 1, "wires": [["g.Output", "g2.Input"], ["g2.Output", "g.Smooth Rate"]], )" +
             outputs + "}",
         "the wires form a cycle: g -> g2 -> g"},
        {"{" + modules + R"(, "seconds": 1, "wires": [["g.Output", "osc.Pich"]], )" + outputs + "}",
         "wires[0][1]: unknown pin \"Pich\" on osc (did you mean \"Pitch\"?); pins: Pitch, Signal Out, Freq Scale"},
        {"{" + modules + R"(, "seconds": 1, "wires": [["q.Output", "osc.Pitch"]], )" + outputs + "}",
         "no module named \"q\" (modules: osc, g, g2)"},
        {"{" + modules + R"(, "seconds": 1, "signals": [{"to": "g.Input", "steps": [[0, "4V"], ["later", 5]]}], )" +
             outputs + "}",
         "signals[0].steps[1]: \"later\" is not a time"},
        {"{" + modules + R"(, "seconds": 1, "signals": [{"to": "g.Input", "ramp": [[0, "four"]]}], )" + outputs + "}",
         "\"four\" is no value"},
        {"{" + modules + R"(, "signals": [{"to": "g.Input", "file": "at44k.wav"}], )" + outputs + "}",
         "does not resample"},
        {"{" + modules + ", " + outputs + "}", "the patch has no length"},
        {"{" + modules + R"(, "seconds": 1, "outputs": ["osc.Pitch"]})", "osc.Pitch is not an output Stream pin"},
        {"{" + modules + R"(, "seconds": 1, "rate": 4000, )" + outputs + "}", "outside 8000 to 192000 Hz"},
        {R"({"modules": [{"module": "se_nothing"}], "seconds": 1, "outputs": []})", "no deliverable named se_nothing"},
        {"{" + modules + R"(, "seconds": 1, "wirez": [], )" + outputs + "}", "unknown key \"wirez\""},
    };
    // The same output path serves all the cases, so a file written by any one of them shows in the
    // listing at the end.
    const std::string out = scratch.Path("out.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        toolstest::WriteText(scratch.Path("p.json"), c.text);
        const auto r = RunHost({"patch", scratch.Path("p.json"), "--out", out});
        EXPECT_NE(r.exit_code, 0);
        // One newline means one line of error, whatever the fault. The text itself is searched for
        // as a part of the line, since the cases give no common prefix.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << "expected \"" << c.says << "\" in: " << r.err;
    }
    const auto missing = RunHost({"patch", scratch.Path("none.json"), "--out", out});
    EXPECT_NE(missing.err.find("none.json: no such file"), std::string::npos) << missing.err;
    // The inputs written by the test are all that may be left; an out.wav here would mean that a
    // faulty patch still produced output.
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"at44k.wav", "p.json"}));
}

// A file with several faults names the one met first going through it in
// order: settings, modules and their sets, the list values of every signal
// (every Stream value's unit may hang on one), wires, then each signal's
// keys, pin and points, a point's time before its value; render's input
// rate and block before its output, its output before the gain and tail.
TEST(SeHostPatch, SeveralFaultsTheFirstInReadingOrder) {
    TOOLSTEST_REQUIRE(purewave, "se_purewave");
    TOOLSTEST_REQUIRE(sieve, "se_sieve");
    TOOLSTEST_REQUIRE(glide, "se_glide");
    Scratch scratch;
    // The filter is the second module, hence the modules[1] in the messages about its set. `rest`
    // carries everything after the modules and must end without a comma.
    const auto patch = [](const std::string& set, const std::string& rest) {
        return R"({"seconds": 0.1, "modules": [{"name": "osc", "module": "se_purewave"},
                   {"name": "filter", "module": "se_sieve", "set": {)" +
               set + R"(}}, {"name": "g", "module": "se_glide"}], )" + rest + "}";
    };
    const std::string outputs = R"("outputs": ["filter.Output"])";
    const std::string bad_wire = R"("wires": [["osc.Signal Out", "filter.Inputt"]], )";
    const std::string bad_pin = R"({"to": "filter.Qq", "constant": 1})";
    const std::string bad_mode = R"({"to": "filter.Mode", "constant": "Nope"})";
    // Appends the outputs, so that a case holds no fault beyond the ones it names.
    const auto signals = [&](const std::string& list) { return R"("signals": [)" + list + "], " + outputs; };
    const auto only = [&](const std::string& signal) { return patch("", signals(signal)); };
    const std::string wire_says =
        R"(wires[0][1]: unknown pin "Inputt" on filter (did you mean "Input"?); pins: Input, Cut, Q, Gain, Output, Mode)";
    // The messages are spelled out in full because this test compares all of stderr, not a part of
    // it.
    const std::string no_entry =
        R"(filter.Mode: "Nope" is not an entry of the list; entries: 0 Low Pass, 1 Band Pass CSG, )"
        R"(2 Band Pass C0PK, 3 Band Reject, 4 HIgh Pass, 5 Low Shelf, 6 Peak, 7 High Shelf, 8 All Pass)";
    const std::string no_value =
        R"("four" is no value (a number with a unit: V, raw, Hz, kHz, dB, s, ms, us, %, oct, x, or a note such as A4))";
    const std::string not_time = R"("later" is not a time (seconds 1.5 or 1.5s, 250ms, or samples 12000smp))";
    struct Case {
        std::string name, text, says;
    };
    // Most cases hold two faults, and `says` is the one to be reported. List values are read in a
    // pass of their own before the wires and the Stream values: a "Nope" for Mode in signals[1] is
    // reported before an unknown pin in signals[0]. The same pass explains why a bad list value
    // wins over its own point going back in time, whereas for a Stream pin the time going back
    // wins over the bad value.
    const std::vector<Case> cases = {
        {"a wire before a signal's pin", patch("", bad_wire + signals(bad_pin)), wire_says},
        {"a list value before an unknown key", only(R"({"to": "filter.Mode", "constant": "Nope", "extra": 1})"),
         "signals[0].constant: " + no_entry},
        {"a value before a later point's time", only(R"({"to": "g.Input", "steps": [[0, "four"], ["later", 5]]})"),
         "signals[0].steps[0]: g.Input: " + no_value},
        {"a value before a later point going back",
         only(R"({"to": "g.Input", "steps": [[0, 1], ["0.5s", "four"], ["0.1s", 2]]})"),
         "signals[0].steps[1]: g.Input: " + no_value},
        {"a point going back before its value",
         only(R"({"to": "g.Input", "steps": [[0, 1], ["0.5s", 2], ["0.1s", "four"]]})"),
         "signals[0].steps[2]: times must not go backwards"},
        {"a value before a later point's shape", only(R"({"to": "g.Input", "ramp": [[0, "four"], [1]]})"),
         "signals[0].ramp[0]: g.Input: " + no_value},
        {"the rate before a signal", patch("", R"("rate": 4000, )" + signals(bad_pin)),
         "sample rate 4000 Hz is outside 8000 to 192000 Hz"},
        {"the block before a signal", patch("", R"("block": 0, )" + signals(bad_pin)),
         "block size 0 is outside 1 to 8192 frames"},
        {"an unknown key before a signal", patch("", R"("wirez": [], )" + signals(bad_pin)),
         R"(unknown key "wirez" (known: rate, block, seconds, gain, modules, wires, signals, inputs, outputs))"},
        {"a set before a wire", patch(R"("Cutt": 1)", bad_wire + outputs),
         R"(modules[1].set.Cutt: unknown pin "Cutt" on filter (did you mean "Cut"?); inputs: Input, Cut, Q, Gain, Mode)"},
        {"a signal's list value before a set's Stream value", patch(R"("Cut": "four")", signals(bad_mode)),
         "signals[0].constant: " + no_entry},
        {"a list value in a later entry before a pin", only(bad_pin + ", " + bad_mode),
         "signals[1].constant: " + no_entry},
        {"a list value in a later entry before an entry without a pin", only(R"({"constant": 1}, )" + bad_mode),
         "signals[1].constant: " + no_entry},
        {"a later list value before a point without its value",
         only(R"({"to": "filter.Mode", "steps": [[0], ["0.05s", "Nope"]]})"), "signals[0].steps[1]: " + no_entry},
        {"a list point's time before an unknown key",
         only(R"({"to": "filter.Mode", "steps": [[0, 0], ["later", 1]], "extra": 1})"),
         "signals[0].steps[1]: " + not_time},
        {"a list value before its point going back",
         only(R"({"to": "filter.Mode", "steps": [[0, 0], ["0.05s", 1], ["0.01s", "Nope"]]})"),
         "signals[0].steps[2]: " + no_entry},
        {"a list point in a ramp beside steps",
         only(R"({"to": "filter.Mode", "steps": [[0, 0]], "ramp": [[0, 1], ["later", 2]]})"),
         "signals[0].ramp[1]: " + not_time},
        {"a later entry's list value before a Stream value",
         only(R"({"to": "filter.Q", "steps": [[0, "four"]]}, )"
              R"({"to": "filter.Mode", "steps": [[0, 0], ["0.05s", "Nope"]]})"),
         "signals[1].steps[1]: " + no_entry},
        {"a wire before a Stream value", patch("", bad_wire + signals(R"({"to": "g.Input", "constant": "four"})")),
         wire_says},
        {"a stray channel before a value", only(R"({"to": "g.Input", "constant": "four", "channel": 1})"),
         R"(signals[0]: "channel" belongs to a file signal)"},
        {"an empty list before a later value",
         only(R"({"to": "g.Input", "ramp": []}, {"to": "g.Input", "constant": "four"})"),
         "signals[0].ramp: expected a list of [time, value] pairs"},
        {"a signal before an output",
         patch("", R"("signals": [{"to": "g.Input", "constant": "four"}], "outputs": ["filter.Outputt"])"),
         "signals[0].constant: g.Input: " + no_value},
    };
    const std::string file = scratch.Path("p.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toolstest::WriteText(file, c.text);
        const auto r = RunHost({"patch", file, "--out", scratch.Path("out.wav"), "-q"});
        EXPECT_EQ(r.exit_code, 1);
        // The whole of stderr has to match, so a second message about the other fault would fail
        // the case too.
        EXPECT_EQ(r.err, "se_host: error: " + file + ": " + c.says + "\n");
    }

    toolstest::WriteWav(scratch.Path("at4000.wav"), {std::vector<float>(100)}, 4000);
    toolstest::WriteWav(scratch.Path("at48k.wav"), {std::vector<float>(100)}, 48000);
    const std::string folder = scratch.Path("");  // a folder, where --out wants a file
    const std::string out_says = "--out: " + folder + " is a directory, not a file";
    struct RenderCase {
        std::vector<std::string> args;
        std::string says;
    };
    // Every case also has the folder as its output, which is a fault in itself. The input's rate
    // and the block size are reported ahead of it, while the gain and the tail are not reached.
    const std::vector<RenderCase> renders = {
        {{"--in", scratch.Path("at4000.wav")},
         scratch.Path("at4000.wav") + ": sample rate 4000 Hz is outside 8000 to 192000 Hz"},
        {{"--in", scratch.Path("at48k.wav"), "--block", "0"}, "--block: block size 0 is outside 1 to 8192 frames"},
        {{"--in", scratch.Path("at48k.wav"), "--gain", "90"}, out_says},
        {{"--in", scratch.Path("at48k.wav"), "--tail", "soon"}, out_says},
    };
    for (const RenderCase& c : renders) {
        SCOPED_TRACE(c.says);
        // The faulty --out stands before the case's own arguments, so the first two cases also
        // show that the order on the command line does not decide which fault is named.
        std::vector<std::string> args = {"render", "se_glide", "--out", folder, "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunHost(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "se_host: error: " + c.says + "\n");
    }
}

}  // namespace
