// The patch host (host/patch.h) with recorder modules linked into the test
// and the reverb loaded from its deliverable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/library.h"
#include "host/patch.h"
#include "tests/host/recorder_module.h"
#include "tests/support/float_compare.h"
#include "tests/support/module_harness.h"

namespace {

using Recorder = RecorderModule;
using Kind = sehost::HostSignal::Kind;

// A sample is the pin's volts divided by ten, so -5 V is held as -0.5. Float represents that
// exactly, which lets the tests compare sums with it for equality.
constexpr float kAuxDefault = -0.5f;  // "-5" volts

// One patch at 48 kHz with 64-frame blocks, plus the error text its calls share. Frame numbers in
// the tests follow from that block size: frame 640, for example, opens block 10.
struct Fixture {
    sehost::Patch patch{48000.0f, 64};
    std::string error;

    // Returns the module's index in the patch, which the other calls take as their handle. Each
    // recorder is made by the linked factory, so no library is loaded for it.
    int Add(const std::string& name) {
        const int m = patch.AddModule(name, &setest::LinkedFactory<Recorder>, nullptr, &error);
        EXPECT_GE(m, 0) << error;
        return m;
    }
    // Goes from the patch's own instance to the recorder object behind it, so a test can read what
    // the module saw. The patch keeps ownership.
    Recorder& Of(int m) { return *Recorder::Of(patch.instance(m).plug()); }
    // Runs whole blocks and collects output channel 0.
    std::vector<float> Run(int blocks) {
        std::vector<float> out;
        // Each block is copied out before the next one runs. On a freshly started patch, element k
        // of the result is therefore host frame k, and Run(5) covers frames 0 to 319.
        for (int b = 0; b < blocks; ++b) {
            patch.Run(64);
            if (patch.output_count() > 0) out.insert(out.end(), patch.Output(0), patch.Output(0) + 64);
        }
        return out;
    }
};

// Each point is {frame, sample, choice}. Stream pins use the second field and the list pin the
// third, so {130, 0, 2} selects choice 2 at frame 130.
sehost::HostSignal Steps(std::vector<sehost::SignalPoint> points) {
    sehost::HostSignal signal;
    signal.kind = Kind::Steps;
    signal.points = std::move(points);
    return signal;
}

// Silence, then a constant from `onset` on, for `length` frames.
class LateSource : public sehost::SampleSource {
public:
    LateSource(int64_t onset, float value, int64_t length) : m_onset(onset), m_value(value), m_length(length) {}
    void Read(int64_t frame, int32_t n, float* out) override {
        // Both limits are absolute frames: the value holds from m_onset up to, but not including,
        // m_length. LateSource(0, 0.25f, 100) gives 0.25 on frames 0 to 99 and silence from 100
        // on.
        for (int32_t k = 0; k < n; ++k) out[k] = frame + k >= m_onset && frame + k < m_length ? m_value : 0.0f;
    }
    int64_t length() const override { return m_length; }

private:
    int64_t m_onset;
    float m_value;
    int64_t m_length;
};

// Copies one pin's updates in the order they were recorded, so index 0 is the first one the module
// got.
std::vector<Recorder::Update> UpdatesOf(const Recorder& r, int32_t pin) {
    std::vector<Recorder::Update> result;
    for (const auto& u : r.updates)
        if (u.pin == pin) result.push_back(u);
    return result;
}

TEST(PatchEngine, OrdersModulesUpstreamFirstAndRefusesBadWiring) {
    Fixture f;
    // Added in the reverse of signal order, so the a, b, c expected at the end can only come from
    // the wires.
    const int c = f.Add("c"), b = f.Add("b"), a = f.Add("a");
    EXPECT_EQ(f.patch.AddModule("a", &setest::LinkedFactory<Recorder>, nullptr, &f.error), -1);
    EXPECT_NE(f.error.find("used twice"), std::string::npos) << f.error;
    ASSERT_TRUE(f.patch.Connect(a, Recorder::kOut, b, Recorder::kIn, &f.error)) << f.error;
    ASSERT_TRUE(f.patch.Connect(b, Recorder::kOut, c, Recorder::kIn, &f.error)) << f.error;

    struct Bad {
        int from;
        int32_t from_pin;
        int to;
        int32_t to_pin;
        const char* says;
    };
    // Here c.In already has its wire from b, which makes the third entry a second feed. The other
    // entries fail on pin direction or pin type.
    const Bad bad[] = {
        {a, Recorder::kOut, c, Recorder::kOut, "connects an output to an output"},
        {a, Recorder::kIn, c, Recorder::kAux, "connects an input to an input"},
        {a, Recorder::kOut, c, Recorder::kIn, "c.In is fed twice"},
        {a, Recorder::kOut, c, Recorder::kChoice, "only Stream pins"},
    };
    for (const Bad& w : bad) {
        EXPECT_FALSE(f.patch.Connect(w.from, w.from_pin, w.to, w.to_pin, &f.error));
        EXPECT_NE(f.error.find(w.says), std::string::npos) << f.error;
    }
    // A driven signal counts as a feed just as a wire does, so b.In, already wired from a, refuses
    // it.
    EXPECT_FALSE(f.patch.Drive(b, Recorder::kIn, sehost::HostSignal::Constant(0.1f), &f.error));
    EXPECT_NE(f.error.find("b.In is fed twice"), std::string::npos) << f.error;
    EXPECT_FALSE(f.patch.Drive(b, Recorder::kOut, sehost::HostSignal::Constant(0.1f), &f.error));
    EXPECT_NE(f.error.find("is an output"), std::string::npos) << f.error;

    // The refused calls above must leave no trace: the patch still starts, with the two good wires
    // alone deciding the order.
    ASSERT_TRUE(f.patch.Start(&f.error)) << f.error;
    EXPECT_EQ(f.patch.order(), (std::vector<int>{a, b, c}));
}

TEST(PatchEngine, NamesTheCycle) {
    Fixture f;
    const int a = f.Add("a"), b = f.Add("b"), c = f.Add("c");
    ASSERT_TRUE(f.patch.Connect(a, Recorder::kOut, b, Recorder::kIn, &f.error));
    ASSERT_TRUE(f.patch.Connect(b, Recorder::kOut, c, Recorder::kIn, &f.error));
    // The closing wire goes to b.Aux because b.In is already fed. Connect accepts it; the cycle is
    // reported only by Start. Module a feeds the loop without being part of it, so the message
    // must leave it out.
    ASSERT_TRUE(f.patch.Connect(c, Recorder::kOut, b, Recorder::kAux, &f.error));
    EXPECT_FALSE(f.patch.Start(&f.error));
    EXPECT_EQ(f.error, "the wires form a cycle: b -> c -> b");
}

// Steps: Static at the start and a OneOff at each step's exact sample, the
// block cut there; the samples change at the same sample. Unfed pins hold
// their default, answer "not connected" and get one Static update.
TEST(PatchEngine, StepsArriveAtTheirExactSample) {
    Fixture f;
    const int r = f.Add("r");
    ASSERT_TRUE(f.patch.Drive(r, Recorder::kIn, Steps({{0, 0.1f, 0}, {100, 0.2f, 0}, {250, 0.3f, 0}}), &f.error));
    ASSERT_TRUE(f.patch.Drive(r, Recorder::kChoice, Steps({{0, 0, 0}, {130, 0, 2}}), &f.error));
    ASSERT_EQ(f.patch.AddOutput(r, Recorder::kOut, &f.error), 0) << f.error;
    ASSERT_TRUE(f.patch.Start(&f.error)) << f.error;
    const auto out = f.Run(5);

    const Recorder& rec = f.Of(r);
    // The single false is Aux, the one pin neither driven nor taken as an output.
    EXPECT_EQ(rec.connected_at_open, (std::vector<bool>{true, true, true, false}));
    for (size_t k = 0; k < out.size(); ++k) {
        const float in = k < 100 ? 0.1f : k < 250 ? 0.2f : 0.3f;
        // The recorder puts out In + Aux. The expected value is the same float addition, so exact
        // equality is right here and no tolerance is needed.
        ASSERT_EQ(out[k], in + kAuxDefault) << "sample " << k;
    }
    const auto in = UpdatesOf(rec, Recorder::kIn);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].status, PinStatus::Static);
    EXPECT_EQ(in[0].clock, 0u);
    EXPECT_EQ(in[1].status, PinStatus::OneOff);
    EXPECT_EQ(in[1].clock, 100u);
    EXPECT_EQ(in[2].clock, 250u);
    const auto choice = UpdatesOf(rec, Recorder::kChoice);
    ASSERT_EQ(choice.size(), 2u);
    EXPECT_EQ(choice[1].clock, 130u);
    EXPECT_EQ(choice[1].choice, 2);
    const auto aux = UpdatesOf(rec, Recorder::kAux);
    ASSERT_EQ(aux.size(), 1u);
    EXPECT_EQ(aux[0].status, PinStatus::Static);
    // Block 64..127 is cut at 100 and block 128..191 at 130.
    bool cut_100 = false, cut_130 = false;
    for (const auto& s : rec.stretches) {
        // A stretch runs to the end of its block: 128 - 100 = 28 frames and 192 - 130 = 62.
        cut_100 = cut_100 || (s.clock == 100 && s.frames == 28);
        cut_130 = cut_130 || (s.clock == 130 && s.frames == 62);
    }
    EXPECT_TRUE(cut_100 && cut_130);
}

// Ramps and outside samples are Streaming while they move and Static after.
TEST(PatchEngine, RampsAndSourcesStreamWhileTheyMove) {
    Fixture f;
    const int r = f.Add("r");
    sehost::HostSignal ramp;
    ramp.kind = Kind::Ramp;
    // The ramp spans 64 frames, so it rises by 1/64 a frame, exact in float: frame 42 gives 32/64
    // = 0.5. It also crosses the block boundary at 64.
    ramp.points = {{10, 0.0f, 0}, {74, 1.0f, 0}};
    ASSERT_TRUE(f.patch.Drive(r, Recorder::kIn, ramp, &f.error));
    ASSERT_TRUE(f.patch.Drive(r, Recorder::kAux, sehost::HostSignal::FromSource(std::make_shared<LateSource>(0, 0.25f, 100)),
                              &f.error));
    // A ramp is refused on the list pin, and the refusal must not stop the patch from starting.
    EXPECT_FALSE(f.patch.Drive(r, Recorder::kChoice, ramp, &f.error));
    ASSERT_EQ(f.patch.AddOutput(r, Recorder::kOut, &f.error), 0);
    ASSERT_TRUE(f.patch.Start(&f.error)) << f.error;
    const auto out = f.Run(3);
    for (size_t k = 0; k < out.size(); ++k) {
        const float in = k < 10 ? 0.0f : k >= 74 ? 1.0f : static_cast<float>(static_cast<double>(k - 10) / 64.0);
        ASSERT_EQ(out[k], in + (k < 100 ? 0.25f : 0.0f)) << "sample " << k;
    }
    const Recorder& rec = f.Of(r);
    const auto in = UpdatesOf(rec, Recorder::kIn);
    // Exactly three: the block boundary at 64, in the middle of the ramp, must not bring another
    // Streaming update.
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].status, PinStatus::Static);
    EXPECT_EQ(in[1].status, PinStatus::Streaming);
    EXPECT_EQ(in[1].clock, 10u);
    EXPECT_EQ(in[2].status, PinStatus::Static);
    EXPECT_EQ(in[2].clock, 74u);
    const auto aux = UpdatesOf(rec, Recorder::kAux);
    // This source moves from frame 0, so its first update is already Streaming, with no Static
    // before it. The Static at 100 falls inside block 64 to 127.
    ASSERT_EQ(aux.size(), 2u);
    EXPECT_EQ(aux[0].status, PinStatus::Streaming);
    EXPECT_EQ(aux[1].status, PinStatus::Static);
    EXPECT_EQ(aux[1].clock, 100u);
}

// A status the upstream module sends reaches the wired input at its clock;
// the samples travel along the wire in the same block.
TEST(PatchEngine, WiresCarrySamplesAndForwardStatuses) {
    Fixture f;
    const int up = f.Add("up"), down = f.Add("down");
    ASSERT_TRUE(f.patch.Connect(up, Recorder::kOut, down, Recorder::kIn, &f.error));
    ASSERT_TRUE(f.patch.Drive(up, Recorder::kIn, Steps({{0, 0.5f, 0}, {70, 0.75f, 0}}), &f.error));
    ASSERT_EQ(f.patch.AddOutput(down, Recorder::kOut, &f.error), 0);
    ASSERT_TRUE(f.patch.Start(&f.error)) << f.error;
    const auto out = f.Run(2);
    // Each of the two recorders adds its own Aux default, and the brackets keep that order of
    // addition: 0.5 becomes 0 and then -0.5, 0.75 becomes 0.25 and then -0.25.
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], ((k < 70 ? 0.5f : 0.75f) + kAuxDefault) + kAuxDefault) << "sample " << k;
    // The wire alone makes the upstream output connected; only down's output is taken from the
    // patch.
    EXPECT_EQ(f.Of(up).connected_at_open[Recorder::kOut], true);
    const auto in = UpdatesOf(f.Of(down), Recorder::kIn);
    // Only the last update is checked, so the number of earlier ones is left open.
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in.back().status, PinStatus::OneOff);
    EXPECT_EQ(in.back().clock, 70u);
}

// A module that sends the idle notice is skipped (silent outputs) until an
// input gets a pin update or a different sample; it is resumed first, so
// its clock catches up with the host's.
TEST(PatchEngine, IdleModuleSleepsUntilAnInputChanges) {
    struct Case {
        const char* name;
        bool by_update;
    };
    // Both cases keep In silent up to frame 640 and then give 0.5. They differ in what wakes the
    // module: a pin update from Steps, or just a changed sample from the source.
    for (const Case& c : {Case{"pin update", true}, Case{"new sample", false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const int r = f.Add("r");
        if (c.by_update)
            ASSERT_TRUE(f.patch.Drive(r, Recorder::kIn, Steps({{0, 0.0f, 0}, {640, 0.5f, 0}}), &f.error));
        else
            ASSERT_TRUE(f.patch.Drive(r, Recorder::kIn,
                                      sehost::HostSignal::FromSource(std::make_shared<LateSource>(640, 0.5f, 100000)),
                                      &f.error));
        ASSERT_EQ(f.patch.AddOutput(r, Recorder::kOut, &f.error), 0);
        ASSERT_TRUE(f.patch.Start(&f.error)) << f.error;
        const auto out = f.Run(12);
        EXPECT_EQ(f.patch.processed_blocks(r), 3);  // block 0, then blocks 10 and 11
        // Block 0 is left out because the module still ran in it. After that a running recorder
        // would give 0 + -0.5, so zeros show that it was skipped and its output cleared.
        for (size_t k = 64; k < 640; ++k) ASSERT_EQ(out[k], 0.0f) << "sample " << k;
        for (size_t k = 640; k < out.size(); ++k) ASSERT_EQ(out[k], 0.5f + kAuxDefault) << "sample " << k;
        const auto& stretches = f.Of(r).stretches;
        ASSERT_GE(stretches.size(), 2u);
        // The second stretch must carry the host's frame. A module not brought up to date first
        // would go on from 64, where its first block ended.
        EXPECT_EQ(stretches[1].clock, 640u);
        EXPECT_FALSE(f.patch.sleeping(r));
    }
}

// The real reverb: with a static, silent input it idles and the host stops
// processing it; a step on its input wakes it.
TEST(PatchEngine, ReverbIdlesOnStaticSilenceAndWakes) {
    std::string error;
    // Declared before the patch and so destroyed after it, which keeps the library around for as
    // long as the module made from its factory.
    auto hall = sehost::Library::Open(setest::DeliverablePath("se_hall"), &error);
    ASSERT_TRUE(hall) << error;
    sehost::Patch patch(48000.0f, 64);
    const int h = patch.AddModule("hall", hall->factory(), nullptr, &error);
    ASSERT_GE(h, 0) << error;
    // 64 * 40 = 2560 is the first frame of block 40, so the wake-up falls on a block start.
    ASSERT_TRUE(patch.Drive(h, 0, Steps({{0, 0.0f, 0}, {64 * 40, 0.5f, 0}}), &error));
    ASSERT_EQ(patch.AddOutput(h, 2, &error), 0);
    ASSERT_TRUE(patch.Start(&error)) << error;
    for (int b = 0; b < 30; ++b) patch.Run(64);
    EXPECT_TRUE(patch.sleeping(h));
    // How many blocks the reverb needs before it idles is not fixed here; the later checks only
    // compare with this count.
    const int64_t asleep = patch.processed_blocks(h);
    EXPECT_LT(asleep, 30);
    for (int b = 30; b < 40; ++b) patch.Run(64);
    EXPECT_EQ(patch.processed_blocks(h), asleep);
    // This is block 40, the one with the step: exactly one more block is processed, and its very
    // first sample must already carry sound.
    patch.Run(64);
    EXPECT_EQ(patch.processed_blocks(h), asleep + 1);
    EXPECT_NE(patch.Output(0)[0], 0.0f);  // the dry input passes
}

}  // namespace
