// The bridge as a real LV2 host sees it: a small host on lilv (the library
// most LV2 hosts load plug-ins with) finds the bundles through LV2_PATH,
// reads their descriptions and drives the plug-ins, the way a host may by
// the format's rules even where the common tools do not: buffers freed
// while inactive, null audio ports, bundles whose binaries are links to
// one file, many instances, counted first runs, controls at the ends of
// their described ranges. Outputs are checked against the host library's
// patch (se_host render's engine) wherever one is the reference.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generated/deliverables.h"
#include "host/library.h"
#include "tests/bridges/lv2/urid_map.h"
#include "host/patch.h"
#include "modules/pin_meanings/pin_meaning.h"
#include "tools/validator/rt_probe.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = SE_TEST_BUILD_DIR;
const std::string kUriPrefix = "urn:se-modules:lv2:";
constexpr uint32_t kCapacity = 8192;

using lv2test::UridMap;

// The bundles under one folder, as lilv sees them.
class World {
public:
    explicit World(const std::string& lv2_path) : m_world(lilv_world_new()) {
        LilvNode* path = lilv_new_string(m_world, lv2_path.c_str());
        lilv_world_set_option(m_world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(m_world);
    }
    ~World() { lilv_world_free(m_world); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* get() const { return m_world; }
    const LilvPlugin* Find(const std::string& module) const {
        LilvNode* uri = lilv_new_uri(m_world, (kUriPrefix + module).c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), uri);
        lilv_node_free(uri);
        return plugin;
    }

private:
    LilvWorld* m_world;
};

// One plug-in instance with a buffer per port (controls at their described
// defaults), connected or not as a test says.
class Host {
public:
    // Null when lilv does not find or cannot instantiate the plug-in.
    static std::unique_ptr<Host> Make(const World& world, const std::string& module, double rate, int32_t block) {
        const LilvPlugin* plugin = world.Find(module);
        if (!plugin) return nullptr;
        std::unique_ptr<Host> host(new Host);
        host->m_world = world.get();
        host->m_plugin = plugin;
        host->m_block = block;
        const LV2_URID atom_int = host->m_urids.Id("http://lv2plug.in/ns/ext/atom#Int");
        host->m_options.push_back({LV2_OPTIONS_INSTANCE, 0, host->m_urids.Id(LV2_BUF_SIZE__nominalBlockLength),
                                   sizeof(int32_t), atom_int, &host->m_block});
        host->m_options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        LV2_Feature map{LV2_URID__map, host->m_urids.map()};
        LV2_Feature options{LV2_OPTIONS__options, host->m_options.data()};
        const LV2_Feature* features[] = {&map, &options, nullptr};
        host->m_instance = lilv_plugin_instantiate(plugin, rate, features);
        if (!host->m_instance) return nullptr;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        host->m_buffers.assign(ports, std::vector<float>(kCapacity, 0.0f));
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        LilvNode* audio = lilv_new_uri(world.get(), LILV_URI_AUDIO_PORT);
        LilvNode* input = lilv_new_uri(world.get(), LILV_URI_INPUT_PORT);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool is_audio = lilv_port_is_a(plugin, port, audio);
            const bool is_input = lilv_port_is_a(plugin, port, input);
            if (is_audio && is_input) host->m_audio_in.push_back(i);
            if (is_audio && !is_input) host->m_audio_out.push_back(i);
            if (!is_audio && !std::isnan(defaults[i])) host->m_buffers[i][0] = defaults[i];
            host->Connect(i, true);
        }
        lilv_node_free(audio);
        lilv_node_free(input);
        return host;
    }
    ~Host() {
        if (!m_instance) return;
        if (m_active) lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }

    int Port(const std::string& symbol) const {
        LilvNode* node = lilv_new_string(m_world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(m_plugin, node);
        lilv_node_free(node);
        return port ? static_cast<int>(lilv_port_get_index(m_plugin, port)) : -1;
    }
    // The port's lv2:minimum, lv2:maximum and lv2:default.
    void Range(const std::string& symbol, float* minimum, float* maximum, float* default_value) const {
        const uint32_t ports = lilv_plugin_get_num_ports(m_plugin);
        std::vector<float> lo(ports), hi(ports), def(ports);
        lilv_plugin_get_port_ranges_float(m_plugin, lo.data(), hi.data(), def.data());
        const size_t i = static_cast<size_t>(Port(symbol));
        *minimum = lo[i];
        *maximum = hi[i];
        *default_value = def[i];
    }
    // The port's lv2:minimum, lv2:maximum and lv2:default, by index.
    void Range(uint32_t port, float* minimum, float* maximum, float* default_value) const {
        const uint32_t ports = lilv_plugin_get_num_ports(m_plugin);
        std::vector<float> lo(ports), hi(ports), def(ports);
        lilv_plugin_get_port_ranges_float(m_plugin, lo.data(), hi.data(), def.data());
        *minimum = lo[port];
        *maximum = hi[port];
        *default_value = def[port];
    }
    // True for a port whose values are whole numbers (lv2:integer or lv2:toggled).
    bool IsWhole(uint32_t port) const {
        const LilvPort* p = lilv_plugin_get_port_by_index(m_plugin, port);
        bool whole = false;
        for (const char* property : {LV2_CORE__integer, LV2_CORE__toggled}) {
            LilvNode* node = lilv_new_uri(m_world, property);
            whole = whole || lilv_port_has_property(m_plugin, p, node);
            lilv_node_free(node);
        }
        return whole;
    }
    // The input control ports, in index order.
    std::vector<uint32_t> control_in() const {
        std::vector<uint32_t> ports;
        LilvNode* control = lilv_new_uri(m_world, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(m_world, LILV_URI_INPUT_PORT);
        for (uint32_t i = 0; i < port_count(); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(m_plugin, i);
            if (lilv_port_is_a(m_plugin, port, control) && lilv_port_is_a(m_plugin, port, input)) ports.push_back(i);
        }
        lilv_node_free(control);
        lilv_node_free(input);
        return ports;
    }
    const std::vector<uint32_t>& audio_in() const { return m_audio_in; }
    const std::vector<uint32_t>& audio_out() const { return m_audio_out; }
    uint32_t port_count() const { return static_cast<uint32_t>(m_buffers.size()); }

    void Connect(uint32_t port, bool connected) { ConnectTo(port, connected ? m_buffers[port].data() : nullptr); }
    void ConnectTo(uint32_t port, void* location) { lilv_instance_connect_port(m_instance, port, location); }
    float* Buffer(uint32_t port) { return m_buffers[port].data(); }
    void Set(const std::string& symbol, float value) { m_buffers[static_cast<size_t>(Port(symbol))][0] = value; }
    float Get(const std::string& symbol) const { return m_buffers[static_cast<size_t>(Port(symbol))][0]; }
    void Activate() {
        lilv_instance_activate(m_instance);
        m_active = true;
    }
    void Deactivate() {
        lilv_instance_deactivate(m_instance);
        m_active = false;
    }
    void Run(uint32_t frames) { lilv_instance_run(m_instance, frames); }

    // Runs `input` (one vector per audio input, each at least `frames`
    // long) in runs of `run` frames; the audio outputs, one vector each.
    std::vector<std::vector<float>> Render(const std::vector<std::vector<float>>& input, size_t frames, uint32_t run) {
        std::vector<std::vector<float>> out(m_audio_out.size());
        for (size_t done = 0; done < frames; done += run) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, frames - done));
            for (size_t i = 0; i < m_audio_in.size() && i < input.size(); ++i)
                std::memcpy(Buffer(m_audio_in[i]), input[i].data() + done, n * sizeof(float));
            Run(n);
            for (size_t o = 0; o < m_audio_out.size(); ++o)
                out[o].insert(out[o].end(), Buffer(m_audio_out[o]), Buffer(m_audio_out[o]) + n);
        }
        return out;
    }

private:
    Host() = default;
    LilvWorld* m_world = nullptr;
    const LilvPlugin* m_plugin = nullptr;
    LilvInstance* m_instance = nullptr;
    bool m_active = false;
    int32_t m_block = 0;
    UridMap m_urids;
    std::vector<LV2_Options_Option> m_options;
    std::vector<std::vector<float>> m_buffers;
    std::vector<uint32_t> m_audio_in, m_audio_out;
};

std::vector<float> Noise(size_t n, uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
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

// The module in a patch at `rate` and `block`: pins listed in `sources`
// play those samples (Streaming until each source's end, then Static and
// silent), every other pin holds its default; the output Stream pins,
// `frames` of each, run in blocks.
std::vector<std::vector<float>> PatchRender(const std::string& module, double rate, int32_t block, size_t frames,
                                            const std::vector<std::pair<int32_t, std::vector<float>>>& sources) {
    std::shared_ptr<sehost::Library> library = sehost::Library::Open(kBuild + "/" + module + ".so");
    if (!library) return {};
    sehost::Patch patch(static_cast<float>(rate), block);
    std::string error;
    const int m = patch.AddModule("m", library->factory(), library, &error);
    if (m < 0) return {};
    for (const auto& source : sources)
        if (!patch.Drive(m, source.first, sehost::HostSignal::FromSource(std::make_shared<VectorSource>(source.second)),
                         &error))
            return {};
    for (const auto& pin : patch.instance(m).pins())
        if (pin.IsOutput() && pin.IsStream()) patch.AddOutput(m, pin.index, &error);
    if (!patch.Start(&error)) return {};
    std::vector<std::vector<float>> out(static_cast<size_t>(patch.output_count()));
    for (size_t done = 0; done < frames; done += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), frames - done));
        patch.Run(n);
        for (size_t o = 0; o < out.size(); ++o)
            out[o].insert(out[o].end(), patch.Output(static_cast<int>(o)), patch.Output(static_cast<int>(o)) + n);
    }
    return out;
}

// The first frame at which two runs differ, bit for bit; -1 when none does.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return static_cast<int64_t>(std::min(a.size(), b.size()));
    for (size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0) return static_cast<int64_t>(k);
    return -1;
}

void ExpectSame(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t o = 0; o < got.size(); ++o) {
        const int64_t at = FirstDifference(got[o], expected[o]);
        EXPECT_EQ(at, -1) << "output " << o << " frame " << at << ": "
                          << (at >= 0 && static_cast<size_t>(at) < got[o].size() ? got[o][static_cast<size_t>(at)] : 0)
                          << ", reference "
                          << (at >= 0 && static_cast<size_t>(at) < expected[o].size() ? expected[o][static_cast<size_t>(at)] : 0);
    }
}

const World& BuildWorld() {
    static const World world(kBuild + "/lv2");
    return world;
}

// ---- the descriptions ----

// Each plug-in has its class, and every port a comment that starts with its
// pin table's description (a sentence), says what its volts mean where it
// stays in volts, and what a null port does.
TEST(LilvHost, PluginsHaveTheirClassAndPortsTheirTablesDescription) {
    // The classes are defined in LV2's own description, which hosts find
    // on their search path beside the plug-ins.
    std::string path = kBuild + "/lv2";
    for (const char* folder : {"/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"})
        if (fs::exists(std::string(folder) + "/core.lv2")) path += std::string(":") + folder;
    const World world(path);
    const struct {
        const char* module;
        const char* class_uri;
        std::vector<const char*> in_volts;  // ports in volts whose comment tells their readings
    } cases[] = {
        {"se_sieve", "http://lv2plug.in/ns/lv2core#FilterPlugin", {"q"}},
        {"se_hall", "http://lv2plug.in/ns/lv2core#ReverbPlugin", {}},  // Gate's description gives its volts
        {"se_glide", "http://lv2plug.in/ns/lv2core#UtilityPlugin", {"smooth_rate"}},
        {"se_purewave", "http://lv2plug.in/ns/lv2core#OscillatorPlugin", {"pitch"}},
    };
    LilvNode* comment_uri = lilv_new_uri(world.get(), "http://www.w3.org/2000/01/rdf-schema#comment");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const LilvPlugin* plugin = world.Find(c.module);
        ASSERT_TRUE(plugin);
        EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))), c.class_uri);
        const pinmeaning::ModuleMeaning* table = pinmeaning::FindByName(c.module);
        ASSERT_TRUE(table);
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            LilvNode* name_node = lilv_port_get_name(plugin, port);  // the caller's to free
            const std::string name = lilv_node_as_string(name_node);
            lilv_node_free(name_node);
            SCOPED_TRACE(symbol);
            LilvNodes* comments = lilv_port_get_value(plugin, port, comment_uri);
            ASSERT_EQ(comments ? lilv_nodes_size(comments) : 0u, 1u);
            const std::string comment = lilv_node_as_string(lilv_nodes_get_first(comments));
            lilv_nodes_free(comments);
            const pinmeaning::PinMeaning* pin = table->Pin(name);
            ASSERT_TRUE(pin);
            std::string description = pin->description;
            description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
            EXPECT_EQ(comment.rfind(description + ".", 0), 0u) << comment;
            const bool in_volts = std::find_if(c.in_volts.begin(), c.in_volts.end(), [&](const char* s) {
                                      return symbol == s;
                                  }) != c.in_volts.end();
            EXPECT_EQ(comment.find("In volts: ") != std::string::npos, in_volts) << comment;
            const bool input = pin->role != pinmeaning::Role::AudioOut;
            EXPECT_EQ(comment.find("Unconnected (a null port)") != std::string::npos, input) << comment;
        }
    }
    lilv_node_free(comment_uri);
}

// ---- activate touches no port ----

// A host may free or unmap the buffers it connected while the plug-in is
// inactive, as long as it connects others before the next run. Here the
// control buffers live in a page that is made unreadable between the two
// activations: a read in activate would end the test with SIGSEGV.
TEST(LilvHost, ActivateReadsNoPortSoBuffersMayBeGoneWhileInactive) {
    const long page_size = sysconf(_SC_PAGESIZE);
    for (const char* module : setest::kDeliverables) {
        SCOPED_TRACE(module);
        auto host = Host::Make(BuildWorld(), module, 48000, 64);
        auto fresh = Host::Make(BuildWorld(), module, 48000, 64);
        ASSERT_TRUE(host && fresh);
        void* page = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        float* controls = static_cast<float*>(page);
        std::vector<uint32_t> control_ports;
        for (uint32_t i = 0; i < host->port_count(); ++i) {
            if (std::find(host->audio_in().begin(), host->audio_in().end(), i) != host->audio_in().end() ||
                std::find(host->audio_out().begin(), host->audio_out().end(), i) != host->audio_out().end())
                continue;
            controls[control_ports.size()] = host->Buffer(i)[0];
            host->ConnectTo(i, &controls[control_ports.size()]);
            control_ports.push_back(i);
        }
        const std::vector<std::vector<float>> input = {Noise(4096, 1), Noise(4096, 2)};
        host->Activate();
        host->Render(input, 1024, 256);
        host->Deactivate();
        ASSERT_EQ(mprotect(page, static_cast<size_t>(page_size), PROT_NONE), 0);
        host->Activate();  // the page is gone for the plug-in
        for (uint32_t i : control_ports) host->Connect(i, true);
        const auto again = host->Render(input, 4096, 256);
        munmap(page, static_cast<size_t>(page_size));
        fresh->Activate();
        ExpectSame(again, fresh->Render(input, 4096, 256));
    }
}

// ---- null audio ports ----

// A null audio input is no signal. TB-Hall's inputs default to 8 V, which
// a module host feeds an unwired pin; an LV2 host's null port must instead
// be silence, with the pin "not connected" (both null: silent outputs; "L
// In" null: what a host feeding it zeros gets).
TEST(LilvHost, NullAudioInputsAreSilenceAndNotConnected) {
    constexpr size_t kFrames = 8192;
    const std::vector<float> right = Noise(kFrames, 9), zeros(kFrames, 0.0f);
    auto both_null = Host::Make(BuildWorld(), "se_hall", 48000, 64);
    auto left_null = Host::Make(BuildWorld(), "se_hall", 48000, 64);
    ASSERT_TRUE(both_null && left_null);
    for (uint32_t port : both_null->audio_in()) both_null->Connect(port, false);
    left_null->Connect(left_null->audio_in()[0], false);
    both_null->Activate();
    left_null->Activate();
    for (const auto& out : both_null->Render({}, kFrames, 64))
        for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f) << "frame " << k;
    // Render's patch with the left channel of its file all zeros: the same
    // samples, with "L In" connected, which changes nothing for TB-Hall
    // while "R In" streams.
    ExpectSame(left_null->Render({zeros, right}, kFrames, 64),
               PatchRender("se_hall", 48000, 64, kFrames, {{0, zeros}, {1, right}}));
}

// ---- bundles whose binaries are one file ----

// Package managers and file-system tools turn identical files into links:
// then the bridge binary is loaded once for all four bundles, and each
// must still be its own plug-in, in one process.
TEST(LilvHost, BundlesWhoseBinariesAreLinksToOneFileStayFourPlugins) {
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic links" : "hard links");
        const fs::path root = fs::temp_directory_path() / ("se_lv2_links_" + std::to_string(getpid()) + (symbolic ? "_s" : "_h"));
        fs::remove_all(root);
        fs::create_directories(root / "shared");
        fs::create_directories(root / "lv2");
        const fs::path shared = root / "shared" / "se_lv2_bridge.so";
        fs::copy_file(kBuild + "/lv2/se_sieve.lv2/se_lv2_bridge.so", shared);
        for (const char* module : setest::kDeliverables) {
            const fs::path bundle = root / "lv2" / (std::string(module) + ".lv2");
            fs::copy(kBuild + "/lv2/" + module + ".lv2", bundle, fs::copy_options::recursive);
            fs::remove(bundle / "se_lv2_bridge.so");
            if (symbolic)
                fs::create_symlink(shared, bundle / "se_lv2_bridge.so");
            else
                fs::create_hard_link(shared, bundle / "se_lv2_bridge.so");
        }
        {
            const World world((root / "lv2").string());
            for (const char* module : setest::kDeliverables) {
                SCOPED_TRACE(module);
                auto host = Host::Make(world, module, 48000, 64);
                ASSERT_TRUE(host) << "lilv cannot instantiate " << module;
                std::vector<std::vector<float>> input;
                std::vector<std::pair<int32_t, std::vector<float>>> sources;
                for (size_t i = 0; i < host->audio_in().size(); ++i) {
                    input.push_back(Noise(2048, static_cast<uint32_t>(30 + i)));
                    sources.push_back({static_cast<int32_t>(i), input.back()});  // the audio pins come first
                }
                host->Activate();
                const auto got = host->Render(input, 2048, 64);
                ASSERT_FALSE(got.empty());
                // Every control at its default volts and connected: equal to
                // the patch only in what the module makes of the audio, so
                // compare with a plug-in from the build's own bundles.
                auto original = Host::Make(BuildWorld(), module, 48000, 64);
                ASSERT_TRUE(original);
                original->Activate();
                ExpectSame(got, original->Render(input, 2048, 64));
            }
        }
        fs::remove_all(root);
    }
}

// ---- the instance registry ----

TEST(LilvHost, ManyMoreInstancesThanOneTableHoldsRunSideBySide) {
    constexpr int kInstances = 2100;
    std::vector<std::unique_ptr<Host>> hosts;
    const std::vector<float> input = Noise(256, 4);
    for (int i = 0; i < kInstances; ++i) {
        hosts.push_back(Host::Make(BuildWorld(), "se_glide", 48000, 64));
        ASSERT_TRUE(hosts.back()) << "instance " << i;
        hosts.back()->Activate();
    }
    const auto expected = hosts.front()->Render({input}, 256, 64);
    for (int i = 1; i < kInstances; ++i) {
        ExpectSame(hosts[static_cast<size_t>(i)]->Render({input}, 256, 64), expected);
        if (HasFailure()) FAIL() << "instance " << i;
    }
}

// ---- the first run after an activation ----

// The first run after each activation, with ports connected only after
// activate (as lv2file and jalv do), audio ports switched between null and
// connected, every control moved while inactive (lists, toggles and
// integers too, whose new values travel in pin updates behind the ones
// activate queued), and controls first seen connected after a run that had
// them null: no allocation, lock or system call. The fixture with a pin of
// each value type shows that its new values arrive in that first run, from
// its first sample.
TEST(LilvHost, TheFirstRunAfterEveryActivationAllocatesNothing) {
    const sevalidate::rtprobe::Capabilities caps = sevalidate::rtprobe::Attach(nullptr);
    if (!caps.allocations) GTEST_SKIP() << caps.detail;
    const World fixtures(kBuild + "/fixtures/lv2");
    struct Case {
        const World* world;
        const char* module;
    };
    std::vector<Case> cases;
    for (const char* module : setest::kDeliverables) cases.push_back({&BuildWorld(), module});
    cases.push_back({&fixtures, "value_pins"});
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        auto host = Host::Make(*c.world, c.module, 48000, 64);
        ASSERT_TRUE(host);
        const std::vector<float> noise = Noise(kCapacity, 3);
        for (uint32_t port : host->audio_in()) std::memcpy(host->Buffer(port), noise.data(), sizeof(float) * kCapacity);
        const std::vector<uint32_t> controls = host->control_in();
        ASSERT_FALSE(controls.empty());
        for (int cycle = 0; cycle < 12; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            for (uint32_t i = 0; i < host->port_count(); ++i) host->Connect(i, false);
            host->Activate();
            bool audio_connected = true;
            for (uint32_t i = 0; i < host->port_count(); ++i) {
                const bool audio_in = std::find(host->audio_in().begin(), host->audio_in().end(), i) != host->audio_in().end();
                const bool connected = !audio_in || cycle % 3 != 1 || i % 2 == 0;
                host->Connect(i, connected);
                if (audio_in && !connected) audio_connected = false;
            }
            for (uint32_t port : controls) {
                float lo, hi, def;
                host->Range(port, &lo, &hi, &def);
                float value = lo + (hi - lo) * static_cast<float>(rng() % 1000) / 999.0f;
                if (host->IsWhole(port)) value = std::round(value);
                host->Buffer(port)[0] = value;
            }
            const uint32_t frames = 1 + rng() % 300;
            sevalidate::rtprobe::Begin();
            host->Run(frames);
            const sevalidate::rtprobe::Counts counts = sevalidate::rtprobe::End();
            EXPECT_EQ(counts.Total(), 0) << "allocations " << counts.allocations << ", frees " << counts.frees
                                         << ", locks " << counts.locks << ", system calls " << counts.syscalls
                                         << " (first: " << (counts.first ? counts.first : "?") << ")";
            if (std::string(c.module) == "value_pins") {
                const float held = host->Get("shape") + 10.0f * host->Get("flip") + 100.0f * host->Get("steps");
                const float* out = host->Buffer(host->audio_out()[0]);
                for (uint32_t k = 0; k < frames; ++k)
                    ASSERT_EQ(out[k], (audio_connected ? noise[k] : 0.0f) + held) << "frame " << k;
            }
            // Every other control null through the last run of some
            // activations: the next first run sees it connected anew.
            if (cycle % 3 == 2)
                for (size_t i = 0; i < controls.size(); i += 2) host->Connect(controls[i], false);
            host->Run(64);
            host->Deactivate();
        }
    }
}

// ---- a set of control values means one sound ----

int CrossingsUp(const std::vector<float>& samples, size_t from, size_t to) {
    int crossings = 0;
    for (size_t k = from + 1; k < to; ++k)
        if (samples[k - 1] < 0.0f && samples[k] >= 0.0f) ++crossings;
    return crossings;
}

// Purewave takes a new "Freq Scale" at the next change of "Pitch". A host
// that changes the scale alone must hear the new scale at once, as it will
// after saving and reloading the session.
TEST(LilvHost, FreqScaleAloneActsAtOnce) {
    constexpr size_t kFrames = 48000;
    auto switched = Host::Make(BuildWorld(), "se_purewave", 48000, 64);
    auto reloaded = Host::Make(BuildWorld(), "se_purewave", 48000, 64);
    ASSERT_TRUE(switched && reloaded);
    switched->Set("pitch", 3.0f);  // 110 Hz by octaves, 3 kHz by kilohertz
    reloaded->Set("pitch", 3.0f);
    reloaded->Set("freq_scale", 1.0f);
    switched->Activate();
    reloaded->Activate();
    const auto before = switched->Render({}, kFrames / 2, 64);
    switched->Set("freq_scale", 1.0f);
    const auto after = switched->Render({}, kFrames / 2, 64);
    const auto expected = reloaded->Render({}, kFrames, 64);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(CrossingsUp(before[0], 0, kFrames / 2), 55, 1);
    EXPECT_NEAR(CrossingsUp(after[0], 0, kFrames / 2), 1500, 1);
    EXPECT_NEAR(CrossingsUp(after[0], 0, kFrames / 2), CrossingsUp(expected[0], kFrames / 2, kFrames), 1);
}

// ---- the ends of the described ranges ----

// TB-Hall's "Size" at the maximum its description gives, fed a DC input
// at -60 dBFS for a minute: the tail settles rather than growing.
TEST(LilvHost, HallAtItsLargestDescribedSizeStaysBounded) {
    constexpr uint32_t kRate = 48000;
    auto host = Host::Make(BuildWorld(), "se_hall", kRate, 1024);
    ASSERT_TRUE(host);
    float lo, hi, def;
    host->Range("size", &lo, &hi, &def);
    host->Set("size", hi);
    host->Set("mix", 100.0f);
    host->Activate();
    for (uint32_t port : host->audio_in()) std::fill(host->Buffer(port), host->Buffer(port) + 1024, 0.001f);
    std::vector<float> peaks;  // per 10 s
    float peak = 0.0f;
    for (uint32_t done = 0; done < 60 * kRate; done += 1024) {
        host->Run(1024);
        for (uint32_t port : host->audio_out())
            for (uint32_t k = 0; k < 1024; ++k) peak = std::max(peak, std::fabs(host->Buffer(port)[k]));
        if ((done + 1024) % (10 * kRate) < 1024) {
            peaks.push_back(peak);
            peak = 0.0f;
        }
    }
    ASSERT_GE(peaks.size(), 5u);
    for (size_t i = 2; i < peaks.size(); ++i) {
        EXPECT_LT(peaks[i], 0.2f) << "10 s stretch " << i;
        EXPECT_LE(peaks[i], peaks[1] * 1.001f) << "10 s stretch " << i << " grew";
    }
}

// ---- silence upstream ----

// A burst, then silence: the bridge reports the silent inputs Static as a
// module host does when the module upstream falls silent, TB-Hall rings out
// and idles, exactly as in a patch whose input turns Static at the same
// sample; the first non-zero sample afterwards is heard at once.
TEST(LilvHost, HallRingsOutAndIdlesOnSilentInputsAndWakesAtTheFirstSample) {
    constexpr int32_t kBlock = 128;
    constexpr size_t kBurst = 3000, kFrames = 6 * 48000;
    auto host = Host::Make(BuildWorld(), "se_hall", 48000, kBlock);  // every control at its default
    ASSERT_TRUE(host);
    std::vector<float> left = Noise(kFrames, 21), right = Noise(kFrames, 22);
    std::fill(left.begin() + kBurst, left.end(), 0.0f);
    std::fill(right.begin() + kBurst, right.end(), 0.0f);
    host->Activate();
    const auto got = host->Render({left, right}, kFrames, kBlock);
    // Static from the first all-zero block after a block's worth of zeros.
    const size_t static_at = (kBurst + kBlock + kBlock - 1) / kBlock * kBlock;
    const std::vector<float> left_part(left.begin(), left.begin() + static_at),
        right_part(right.begin(), right.begin() + static_at);
    ExpectSame(got, PatchRender("se_hall", 48000, kBlock, kFrames, {{0, left_part}, {1, right_part}}));
    ASSERT_EQ(got.size(), 2u);
    for (const auto& out : got)
        for (size_t k = kFrames - 48000; k < kFrames; ++k) ASSERT_EQ(out[k], 0.0f) << "never idled: frame " << k;
    // Asleep, the module is silent; a block with a sound wakes it, and the
    // sound passes dry at its sample (the rest of the old tail is far below
    // audibility).
    std::vector<float> tap(kBlock, 0.0f);
    tap[37] = 0.25f;
    const auto woken = host->Render({tap, tap}, kBlock, kBlock);
    for (int k = 0; k < 37; ++k) ASSERT_LT(std::fabs(woken[0][static_cast<size_t>(k)]), 1e-6f) << k;
    EXPECT_NEAR(woken[0][37], 0.25f, 0.01f);
}

}  // namespace
