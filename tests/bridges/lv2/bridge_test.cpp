// The bridge driven through its LV2 entry points by a small host written
// here, for what the LV2 tools cannot show: outputs equal to the host
// library's patch (se_host render's engine) with runs longer than the block
// size, null ports and several sample rates; the idle notice; a second
// activation; run() counted by the validator's real-time probe; and the
// ports in real units, converted as the pin-meaning tables convert.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bridges/lv2/port_layout.h"
#include "generated/deliverables.h"
#include "host/library.h"
#include "host/patch.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "tests/bridges/lv2/urid_map.h"
#include "tools/common/module_lookup.h"
#include "tools/common/pin_lookup.h"
#include "tools/common/text.h"
#include "tools/validator/rt_probe.h"

namespace {

const std::string kBuild = SE_TEST_BUILD_DIR;

// Where a module and its bundle were built: the test fixture (idle_counter)
// in the fixtures folder, the deliverables in the build folder itself.
std::string BuiltIn(const std::string& module) { return module == "idle_counter" ? kBuild + "/fixtures" : kBuild; }
constexpr uint32_t kCapacity = 4096;

// ---- a minimal LV2 host ----

using lv2test::UridMap;

class Plugin {
public:
    // The bundle's bridge, instantiated at `rate` with `block` as its
    // nominal block length (none when 0). Null on failure.
    static std::unique_ptr<Plugin> Load(const std::string& module, double rate, int32_t block) {
        std::unique_ptr<Plugin> p(new Plugin);
        p->m_bundle = BuiltIn(module) + "/lv2/" + module + ".lv2/";
        p->m_library = dlopen((p->m_bundle + "se_lv2_bridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!p->m_library) return nullptr;
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(p->m_library, "lv2_descriptor"));
        p->m_descriptor = entry ? entry(0) : nullptr;
        if (!p->m_descriptor) return nullptr;
        p->m_block = block;
        const LV2_URID atom_int = p->m_urids.Id("http://lv2plug.in/ns/ext/atom#Int");
        p->m_options.push_back({LV2_OPTIONS_INSTANCE, 0, p->m_urids.Id(LV2_BUF_SIZE__nominalBlockLength),
                                sizeof(int32_t), atom_int, &p->m_block});
        p->m_options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        LV2_Feature map{LV2_URID__map, p->m_urids.map()};
        LV2_Feature options{LV2_OPTIONS__options, p->m_options.data()};
        const LV2_Feature* features[] = {&map, block > 0 ? &options : nullptr, nullptr};
        p->m_handle = p->m_descriptor->instantiate(p->m_descriptor, rate, p->m_bundle.c_str(), features);
        if (!p->m_handle) return nullptr;
        // The port layout, from the deliverable's own pins.
        auto library = sehost::Library::Open(p->m_bundle + module + ".so");
        if (!library) return nullptr;
        sehost::Instance instance(library->factory());
        ModuleInfo info{};
        const std::string unique_id = instance.DescribeModule(info) && info.unique_id ? info.unique_id : "";
        p->m_ports = selv2::LayOutPorts(unique_id, instance.pins(), rate);
        selv2::PrepareConversions(p->m_ports);
        p->m_buffers.assign(p->m_ports.size(), std::vector<float>(kCapacity, 0.0f));
        for (const auto& port : p->m_ports)
            if (!port.IsAudio()) p->m_buffers[port.index][0] = static_cast<float>(port.units.default_value);
        for (uint32_t i = 0; i < p->m_ports.size(); ++i) p->Connect(i, true);
        return p;
    }
    ~Plugin() {
        if (m_handle) {
            if (m_active) m_descriptor->deactivate(m_handle);
            m_descriptor->cleanup(m_handle);
        }
        if (m_library) dlclose(m_library);
    }

    const std::vector<selv2::PortDescription>& ports() const { return m_ports; }
    int Find(const std::string& symbol) const {
        for (const auto& port : m_ports)
            if (port.symbol == symbol) return static_cast<int>(port.index);
        return -1;
    }
    void Connect(uint32_t port, bool connected) {
        m_descriptor->connect_port(m_handle, port, connected ? m_buffers[port].data() : nullptr);
    }
    float* Buffer(uint32_t port) { return m_buffers[port].data(); }
    void Set(const std::string& symbol, float value) { m_buffers[static_cast<size_t>(Find(symbol))][0] = value; }
    void Activate() {
        m_descriptor->activate(m_handle);
        m_active = true;
    }
    void Deactivate() {
        m_descriptor->deactivate(m_handle);
        m_active = false;
    }
    void Run(uint32_t frames) { m_descriptor->run(m_handle, frames); }

private:
    Plugin() = default;
    std::string m_bundle;
    void* m_library = nullptr;
    const LV2_Descriptor* m_descriptor = nullptr;
    LV2_Handle m_handle = nullptr;
    bool m_active = false;
    int32_t m_block = 0;
    UridMap m_urids;
    std::vector<LV2_Options_Option> m_options;
    std::vector<selv2::PortDescription> m_ports;
    std::vector<std::vector<float>> m_buffers;
};

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& x : out) x = d(rng);
    return out;
}

class VectorSource : public sehost::SampleSource {
public:
    explicit VectorSource(std::vector<float> samples) : m_samples(std::move(samples)) {}
    void Read(int64_t frame, int32_t n, float* out) override {
        for (int32_t k = 0; k < n; ++k) {
            const size_t at = static_cast<size_t>(frame + k);
            out[k] = at < m_samples.size() ? m_samples[at] : 0.0f;
        }
    }
    int64_t length() const override { return static_cast<int64_t>(m_samples.size()); }

private:
    std::vector<float> m_samples;
};

// ---- the port layout ----

sehost::PinDescription Pin(const char* name, int32_t type, int32_t direction = PinDirection::In,
                           const char* default_value = nullptr, const char* extra = nullptr) {
    sehost::PinDescription pin;
    pin.name = name;
    pin.has_name = true;
    pin.data_type = type;
    pin.direction = direction;
    pin.has_default = default_value != nullptr;
    pin.default_value = default_value ? default_value : "";
    pin.has_extra = extra != nullptr;
    pin.extra = extra ? extra : "";
    return pin;
}

TEST(PortLayout, SymbolsAreValidUniqueAndReadable) {
    const struct {
        const char* name;
        std::vector<std::string> taken;
        const char* symbol;
    } cases[] = {
        {"L In (mono)", {}, "l_in_mono"},
        {"Smooth Rate", {}, "smooth_rate"},
        {"  Cut  ", {}, "cut"},
        {"3 Band", {}, "_3_band"},
        {"", {}, "pin"},
        {"(-)", {}, "pin"},
        {"Mode", {"mode"}, "mode_2"},
        {"Mode", {"mode", "mode_2"}, "mode_3"},
        {"Gain\xc3\xa9 dB", {}, "gain_db"},
    };
    for (const auto& c : cases) EXPECT_EQ(selv2::MakeSymbol(c.name, c.taken), c.symbol) << c.name;
}

TEST(PortLayout, RangesComeFromTheExtraTextOrTenVoltsAndHoldTheDefault) {
    const struct {
        const char* default_value;
        const char* extra;
        double minimum, maximum, default_volts;
    } cases[] = {
        {"0", "24,-60,24,-60", -60, 24, 0},
        {"0", "5,-5,5,-5", -5, 5, 0},
        {"5", nullptr, -10, 10, 5},
        {"12", nullptr, -10, 12, 12},  // a default outside the range widens it
        {"x", "garbage", -10, 10, 0},
        {nullptr, "3,3", -10, 10, 0},  // no range in an empty interval
    };
    for (const auto& c : cases) {
        const selv2::PortUnits u = selv2::UnitsForPin("m", Pin("Cut", PinDataType::Stream, PinDirection::In, c.default_value, c.extra));
        EXPECT_EQ(u.minimum, c.minimum) << (c.extra ? c.extra : "(none)");
        EXPECT_EQ(u.maximum, c.maximum) << (c.extra ? c.extra : "(none)");
        EXPECT_EQ(u.default_value, c.default_volts) << (c.extra ? c.extra : "(none)");
        EXPECT_TRUE(u.unit_uri.empty());
        EXPECT_EQ(u.ToVolts(2.5), 2.5);
    }
}

TEST(PortLayout, PinsBecomePortsByTypeAndDirection) {
    const std::vector<sehost::PinDescription> pins = {
        Pin("Input", PinDataType::Stream),
        Pin("Output", PinDataType::Stream, PinDirection::Out),
        Pin("Cut", PinDataType::Stream),
        Pin("Mode", PinDataType::List, PinDirection::In, "7", "A,B,C"),
        Pin("Scale", PinDataType::List, PinDirection::Setting, "1", "X,Y"),
        Pin("On", PinDataType::Bool, PinDirection::In, "1"),
        Pin("Steps", PinDataType::Int, PinDirection::In, "4", "0,16"),
        Pin("Nothing", 2),
        Pin("State", PinDataType::List, PinDirection::Out, "0", "P,Q"),
    };
    std::vector<sehost::PinDescription> indexed = pins;
    for (size_t i = 0; i < indexed.size(); ++i) indexed[i].index = static_cast<int32_t>(i);
    const auto ports = selv2::LayOutPorts("m", indexed);
    using K = selv2::PortKind;
    using V = selv2::ValueKind;
    const struct {
        int32_t pin;
        K kind;
        V value;
        double minimum, maximum, default_value;
    } expected[] = {
        {0, K::AudioIn, V::Volts, -10, 10, 0},        {1, K::AudioOut, V::Volts, -10, 10, 0},
        {2, K::ControlIn, V::Volts, -10, 10, 0},      {3, K::ControlIn, V::ListIndex, 0, 2, 2},
        {4, K::ControlIn, V::ListIndex, 0, 1, 1},     {5, K::ControlIn, V::Toggle, 0, 1, 1},
        {6, K::ControlIn, V::Integer, 0, 16, 4},      {8, K::ControlOut, V::ListIndex, 0, 1, 0},
    };
    ASSERT_EQ(ports.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].name);
        EXPECT_EQ(ports[i].index, i);
        EXPECT_EQ(ports[i].pin, expected[i].pin);
        EXPECT_EQ(ports[i].kind, expected[i].kind);
        if (ports[i].IsAudio()) continue;
        EXPECT_EQ(ports[i].value, expected[i].value);
        EXPECT_EQ(ports[i].units.minimum, expected[i].minimum);
        EXPECT_EQ(ports[i].units.maximum, expected[i].maximum);
        EXPECT_EQ(ports[i].units.default_value, expected[i].default_value);
    }
    EXPECT_EQ(ports[3].entries, (std::vector<std::string>{"A", "B", "C"}));
}

// ---- ports in real units ----

// The ports of a built deliverable at `rate`, with their conversions.
std::vector<selv2::PortDescription> BuiltPorts(const std::string& module, double rate) {
    auto library = sehost::Library::Open(BuiltIn(module) + "/" + module + ".so");
    if (!library) return {};
    sehost::Instance instance(library->factory());
    ModuleInfo info{};
    if (!instance.DescribeModule(info) || !info.unique_id) return {};
    std::vector<selv2::PortDescription> ports = selv2::LayOutPorts(info.unique_id, instance.pins(), rate);
    selv2::PrepareConversions(ports);
    return ports;
}

const selv2::PortDescription* BySymbol(const std::vector<selv2::PortDescription>& ports, const std::string& symbol) {
    for (const auto& port : ports)
        if (port.symbol == symbol) return &port;
    return nullptr;
}

// Which controls get a unit: the table's where its primary reading holds
// for every list entry and reaches all the pin does, volts where a list pin
// picks the reading, the reading leaves part of the pin out, or the pin is
// a gate; the rate-dependent top at the rate asked for.
TEST(PortUnits, ControlsTakeTheirTablesUnitWhereOneReadingHoldsForEveryEntry) {
    const std::string hz = "http://lv2plug.in/ns/extensions/units#hz", db = "http://lv2plug.in/ns/extensions/units#db",
                      pc = "http://lv2plug.in/ns/extensions/units#pc",
                      coef = "http://lv2plug.in/ns/extensions/units#coef";
    const double kAny = std::nan("");
    const struct {
        const char* module;
        double rate;
        const char* symbol;
        std::string unit;  // empty: volts
        double minimum, maximum, default_value;  // kAny: checked only to lie in order
    } cases[] = {
        {"se_sieve", 48000, "cut", hz, 20, 24000, 440},
        {"se_sieve", 44100, "cut", hz, 20, 22050, 440},
        {"se_sieve", 96000, "cut", hz, 20, 48000, 440},
        {"se_sieve", 48000, "q", "", -10, 10, 5},
        {"se_sieve", 48000, "gain", db, -120, kAny, 0},
        {"se_hall", 48000, "gate", "", -10, 10, 0},
        {"se_hall", 48000, "mix", pc, 0, 100, 50},
        {"se_hall", 48000, "width", pc, kAny, 9.8f * 100.0, 50},
        {"se_hall", 48000, "size", coef, kAny, 0.98f, 0.84f},
        {"se_hall", 48000, "damp", coef, kAny, 1, 0.2f},
        {"se_glide", 48000, "smooth_rate", "", -10, 10, 5},  // the ramp time misses 0 V, no smoothing
        {"se_purewave", 48000, "pitch", "", -10, 10, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.symbol + " at " + std::to_string(c.rate));
        const auto ports = BuiltPorts(c.module, c.rate);
        const selv2::PortDescription* port = BySymbol(ports, c.symbol);
        ASSERT_TRUE(port);
        EXPECT_EQ(port->units.unit_uri, c.unit);
        EXPECT_EQ(port->units.reading != nullptr, !c.unit.empty());
        const auto expect = [](double got, double want) {
            if (!std::isnan(want)) {
                EXPECT_DOUBLE_EQ(got, want);
            }
        };
        expect(port->units.minimum, c.minimum);
        expect(port->units.maximum, c.maximum);
        expect(port->units.default_value, c.default_value);
        EXPECT_LE(port->units.minimum, port->units.default_value);
        EXPECT_LE(port->units.default_value, port->units.maximum);
    }
    // A module without a table, or an id no table has, stays in volts.
    for (const auto& port : BuiltPorts("idle_counter", 48000)) EXPECT_TRUE(port.units.unit_uri.empty()) << port.name;
}

// The mapping's resolution at `s`: the larger gap to the next different
// value on either side (a mapping that rounds its result to a float holds
// one value over several samples).
double Resolution(const pinmeaning::Reading& reading, float s, const pinmeaning::Context& context) {
    const double here = reading.map(s, context);
    double gap = 0.0;
    for (float toward : {-INFINITY, INFINITY}) {
        float next = s;
        for (int i = 0; i < 1000; ++i) {
            next = std::nextafter(next, toward);
            const double there = reading.map(next, context);
            if (there != here) {
                gap = std::max(gap, std::fabs(there - here));
                break;
            }
        }
    }
    return gap;
}

// The run-time conversion against the table's own inverse, over values
// across each port's range and beyond it: the same sample, to the bit, for
// a real-time-safe mapping; for the others (TB-Hall's, which build a model
// per call and are interpolated between the prepared points) a sample whose
// value lies as close to the value asked for as the table's, or within one
// step of the mapping's own resolution.
TEST(PortUnits, ConversionGivesTheSampleTheTableGives) {
    for (const char* module : {"se_sieve", "se_hall"}) {
        for (double rate : {44100.0, 96000.0}) {
            for (const auto& port : BuiltPorts(module, rate)) {
                if (!port.units.conversion) continue;
                SCOPED_TRACE(std::string(module) + " " + port.symbol + " at " + std::to_string(rate));
                const selv2::PortUnits& u = port.units;
                const pinmeaning::Reading& reading = *u.reading;
                std::mt19937 rng(7);
                std::uniform_real_distribution<double> share(-0.05, 1.05);
                int worse = 0;
                for (int i = 0; i < 3000; ++i) {
                    // Round values (what people type) and arbitrary ones.
                    double value = u.minimum + (u.maximum - u.minimum) * share(rng);
                    if (i % 2) value = std::round(value * 100.0) / 100.0;
                    value = static_cast<float>(value);  // a port carries a float
                    const double limited = std::min(std::max(value, u.conversion->lowest()), u.conversion->highest());
                    double expected = 0.0;
                    ASSERT_TRUE(pinmeaning::ToVolts(reading, limited, u.context, &expected, nullptr)) << value;
                    const double got = u.ToVolts(value);
                    ASSERT_EQ(static_cast<double>(pinmeaning::SampleForVolts(got)) * 10.0, got) << "not ten times a float";
                    if (u.conversion->exact()) {
                        ASSERT_EQ(got, expected) << value;
                        continue;
                    }
                    const double miss = std::fabs(pinmeaning::ValueAt(reading, got, u.context) - limited);
                    const double best = std::fabs(pinmeaning::ValueAt(reading, expected, u.context) - limited);
                    if (miss > best) ++worse;
                    ASSERT_LE(miss, best + Resolution(reading, pinmeaning::SampleForVolts(expected), u.context)) << value;
                }
                if (!u.conversion->exact()) RecordProperty(port.symbol + std::string("_worse"), worse);
                // The default, and NaN, give the pin's default volts.
                EXPECT_EQ(u.ToVolts(u.default_value), u.default_volts);
                EXPECT_EQ(u.ToVolts(std::nan("")), u.default_volts);
            }
        }
    }
}

// ---- outputs equal to the host library's patch ----

struct Setting {
    const char* symbol;
    float value;  // in the port's unit (volts where it has none), or the list entry
};

// The volts the pin-meaning table gives for a port value, as se_host's
// --set takes them; at the port's default, the pin's default volts (what
// render gives a pin it is not told about).
double TableVolts(const selv2::PortDescription& port, double value) {
    if (!port.units.reading) return value;
    if (static_cast<float>(value) == static_cast<float>(port.units.default_value)) return port.units.default_volts;
    double volts = 0.0;
    std::string error;
    EXPECT_TRUE(pinmeaning::ToVolts(*port.units.reading, value, port.units.context, &volts, &error)) << error;
    return volts;
}

struct MatchCase {
    const char* module;
    double rate;
    std::vector<Setting> settings;
    bool controls_null;  // every control port left null: the pins hold their defaults, "not connected"
};

// Runs the bridge (block 64) in runs of 640, then of 1000, and the patch
// in the blocks the bridge must cut them into (64s, then the remainder of
// 40); the two must agree sample for sample: splitting, the starting
// updates and the connection answers are those of se_host render.
void ExpectSameAsPatch(const MatchCase& c) {
    constexpr int32_t kBlock = 64;
    constexpr size_t kFrames = 640 * 6 + 1000 * 2;
    SCOPED_TRACE(std::string(c.module) + " at " + std::to_string(c.rate) + (c.controls_null ? ", null controls" : ""));
    auto plugin = Plugin::Load(c.module, c.rate, kBlock);
    ASSERT_TRUE(plugin);
    std::shared_ptr<sehost::Library> library = sehost::Library::Open(kBuild + "/" + c.module + ".so");
    ASSERT_TRUE(library);
    sehost::Patch patch(static_cast<float>(c.rate), kBlock);
    std::string error;
    const int m = patch.AddModule("m", library->factory(), library, &error);
    ASSERT_GE(m, 0) << error;

    std::vector<std::vector<float>> inputs;
    std::vector<uint32_t> audio_in, outputs;
    for (const auto& port : plugin->ports()) {
        switch (port.kind) {
        case selv2::PortKind::AudioIn: {
            inputs.push_back(Noise(kFrames, 17 + port.index));
            audio_in.push_back(port.index);
            auto source = std::make_shared<VectorSource>(inputs.back());
            ASSERT_TRUE(patch.Drive(m, port.pin, sehost::HostSignal::FromSource(source), &error)) << error;
            break;
        }
        case selv2::PortKind::AudioOut:
            outputs.push_back(port.index);
            ASSERT_GE(patch.AddOutput(m, port.pin, &error), 0) << error;
            break;
        case selv2::PortKind::ControlIn: {
            float value = static_cast<float>(port.units.default_value);
            for (const Setting& s : c.settings)
                if (port.symbol == s.symbol) value = s.value;
            plugin->Set(port.symbol, value);
            if (c.controls_null) {
                plugin->Connect(port.index, false);
                break;
            }
            const bool stream = port.value == selv2::ValueKind::Volts;
            const auto signal = stream ? sehost::HostSignal::Constant(pinmeaning::SampleForVolts(TableVolts(port, value)))
                                       : sehost::HostSignal::Constant(0.0f, static_cast<int32_t>(value));
            ASSERT_TRUE(patch.Drive(m, port.pin, signal, &error)) << error;
            break;
        }
        case selv2::PortKind::ControlOut:
            break;
        }
    }
    ASSERT_TRUE(patch.Start(&error)) << error;

    // The bridge's runs, and the blocks the patch runs for them: whole
    // blocks, then what is left of the run.
    const std::vector<uint32_t> runs = {640, 640, 640, 640, 640, 640, 1000, 1000};
    std::vector<std::vector<float>> expected(outputs.size()), got(outputs.size());
    for (uint32_t run : runs) {
        for (uint32_t at = 0; at < run; at += kBlock) {
            const int32_t n = static_cast<int32_t>(std::min<uint32_t>(kBlock, run - at));
            patch.Run(n);
            for (size_t o = 0; o < outputs.size(); ++o)
                expected[o].insert(expected[o].end(), patch.Output(static_cast<int>(o)), patch.Output(static_cast<int>(o)) + n);
        }
    }
    plugin->Activate();
    size_t done = 0;
    for (uint32_t run : runs) {
        for (size_t i = 0; i < audio_in.size(); ++i)
            std::memcpy(plugin->Buffer(audio_in[i]), inputs[i].data() + done, run * sizeof(float));
        plugin->Run(run);
        for (size_t o = 0; o < outputs.size(); ++o)
            got[o].insert(got[o].end(), plugin->Buffer(outputs[o]), plugin->Buffer(outputs[o]) + run);
        done += run;
    }
    for (size_t o = 0; o < outputs.size(); ++o) {
        ASSERT_EQ(got[o].size(), expected[o].size());
        for (size_t k = 0; k < got[o].size(); ++k)
            ASSERT_EQ(std::memcmp(&got[o][k], &expected[o][k], sizeof(float)), 0)
                << "output port " << outputs[o] << " frame " << k << ": " << got[o][k] << ", patch " << expected[o][k];
    }
}

TEST(Lv2Bridge, OutputsEqualThePatchAtEveryRateWithLongRunsAndNullPorts) {
    const std::vector<MatchCase> cases = {
        // Cut in Hz (at 96 kHz past the 24 kHz the description allows),
        // Gain in dB, Q in volts (its reading depends on Mode).
        {"se_sieve", 48000, {{"cut", 1250}, {"q", 3}, {"mode", 6}, {"gain", 10}}, false},
        {"se_sieve", 96000, {{"cut", 30000}, {"mode", 4}}, false},
        {"se_sieve", 44100, {}, true},
        {"se_hall", 44100, {{"size", 0.924f}, {"mix", 75}, {"width", 80}, {"damp", 0.3f}, {"mode", 1}, {"gate", 5}}, false},
        {"se_hall", 96000, {{"mode", 2}, {"gate", 5}}, false},
        {"se_hall", 48000, {}, true},
        {"se_glide", 48000, {{"smooth_rate", 3}}, false},
        {"se_glide", 22050, {}, true},
        {"se_purewave", 44100, {{"pitch", 6.25f}}, false},
        {"se_purewave", 96000, {{"pitch", 0.5f}, {"freq_scale", 1}}, false},
        {"se_purewave", 48000, {}, true},
    };
    for (const MatchCase& c : cases) ExpectSameAsPatch(c);
}

// ---- the idle notice ----

TEST(Lv2Bridge, AfterTheIdleNoticeRunsAreSilentWithoutCallingTheModuleUntilAnInputChanges) {
    auto plugin = Plugin::Load("idle_counter", 48000, 64);
    ASSERT_TRUE(plugin);
    const int in = plugin->Find("input"), count = plugin->Find("count"), clock = plugin->Find("clock");
    ASSERT_GE(in, 0);
    plugin->Activate();
    float* input = plugin->Buffer(static_cast<uint32_t>(in));
    std::fill(input, input + kCapacity, 0.0f);

    plugin->Run(64);  // call 1, silent input: the notice
    EXPECT_EQ(plugin->Buffer(static_cast<uint32_t>(count))[63], 1.0f);
    for (int r = 0; r < 5; ++r) {
        std::fill(plugin->Buffer(static_cast<uint32_t>(count)), plugin->Buffer(static_cast<uint32_t>(count)) + 200, 7.0f);
        plugin->Run(200);  // asleep: silence written, the module not called
        for (int k = 0; k < 200; ++k) ASSERT_EQ(plugin->Buffer(static_cast<uint32_t>(count))[k], 0.0f) << "run " << r;
    }
    input[10] = 0.25f;  // an input changes: resumed, at the host's clock
    plugin->Run(64);
    EXPECT_EQ(plugin->Buffer(static_cast<uint32_t>(count))[0], 2.0f);
    EXPECT_EQ(plugin->Buffer(static_cast<uint32_t>(clock))[0], 64.0f + 5 * 200.0f);

    // Awake, a run of 150 goes in blocks of 64, 64 and 22.
    std::fill(input, input + kCapacity, 0.5f);
    plugin->Run(150);
    const float* c = plugin->Buffer(static_cast<uint32_t>(count));
    const float* t = plugin->Buffer(static_cast<uint32_t>(clock));
    EXPECT_EQ(c[0], 3.0f);
    EXPECT_EQ(c[64], 4.0f);
    EXPECT_EQ(c[128], 5.0f);
    EXPECT_EQ(t[128], 1128.0f + 128.0f);
}

// ---- activation ----

TEST(Lv2Bridge, ASecondActivationStartsFromNoHistory) {
    const std::vector<float> noise = Noise(2048, 5);
    auto run = [&](Plugin& p, std::vector<float>* out) {
        const int l = p.Find("l_in_mono"), r = p.Find("r_in"), o = p.Find("l_out");
        std::memcpy(p.Buffer(static_cast<uint32_t>(l)), noise.data(), 2048 * sizeof(float));
        std::memcpy(p.Buffer(static_cast<uint32_t>(r)), noise.data(), 2048 * sizeof(float));
        p.Run(2048);
        out->assign(p.Buffer(static_cast<uint32_t>(o)), p.Buffer(static_cast<uint32_t>(o)) + 2048);
    };
    auto fresh = Plugin::Load("se_hall", 48000, 256);
    auto reused = Plugin::Load("se_hall", 48000, 256);
    ASSERT_TRUE(fresh && reused);
    fresh->Set("size", 9);
    reused->Set("size", 9);
    std::vector<float> first, again, expected;
    reused->Activate();
    run(*reused, &first);
    reused->Deactivate();
    reused->Activate();
    run(*reused, &again);
    fresh->Activate();
    run(*fresh, &expected);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(again, expected);  // the tail of the first activation is gone
}

// ---- real-time safety ----

TEST(Lv2Bridge, RunAllocatesLocksAndCallsTheSystemNever) {
    const sevalidate::rtprobe::Capabilities caps = sevalidate::rtprobe::Attach(nullptr);
    if (!caps.allocations) GTEST_SKIP() << caps.detail;
    for (const char* module : setest::kDeliverables) {
        SCOPED_TRACE(module);
        auto plugin = Plugin::Load(module, 48000, 64);
        ASSERT_TRUE(plugin);
        std::mt19937 rng(11);
        const std::vector<float> noise = Noise(kCapacity, 3);
        for (const auto& port : plugin->ports())
            if (port.kind == selv2::PortKind::AudioIn) std::memcpy(plugin->Buffer(port.index), noise.data(), sizeof(float) * kCapacity);
        // As lv2file and jalv do: ports connected only after activate.
        for (uint32_t i = 0; i < plugin->ports().size(); ++i) plugin->Connect(i, false);
        plugin->Activate();
        for (uint32_t i = 0; i < plugin->ports().size(); ++i) plugin->Connect(i, true);
        sevalidate::rtprobe::Counts total;
        int64_t runs_with_activity = 0;
        for (int call = 0; call < 20000; ++call) {
            // Changed controls in a third of the runs, a port connected or
            // left null in one of fifty, runs of 1 to 300 samples (up to five
            // blocks). The first run changes nothing since activate: a list
            // value changed before it may cost the module an allocation there
            // (see plugin.cpp).
            if (call % 3 == 1) {
                const auto& port = plugin->ports()[rng() % plugin->ports().size()];
                if (port.kind == selv2::PortKind::ControlIn)
                    plugin->Buffer(port.index)[0] = static_cast<float>(
                        port.units.minimum + (port.units.maximum - port.units.minimum) * (rng() % 1000) / 999.0);
            }
            if (call % 50 == 1) plugin->Connect(static_cast<uint32_t>(rng() % plugin->ports().size()), rng() % 2 == 0);
            const uint32_t frames = 1 + rng() % 300;
            sevalidate::rtprobe::Begin();
            plugin->Run(frames);
            const sevalidate::rtprobe::Counts counts = sevalidate::rtprobe::End();
            if (counts.Total() > 0) ++runs_with_activity;
            total.Add(counts);
        }
        EXPECT_EQ(total.Total(), 0) << runs_with_activity << " runs did something; allocations " << total.allocations
                                    << ", frees " << total.frees << ", locks " << total.locks << ", system calls "
                                    << total.syscalls << " (first: " << (total.first ? total.first : "?") << " "
                                    << total.first_syscall << ")";
    }
}

}  // namespace
