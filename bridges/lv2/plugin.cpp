// The LV2 plug-in: one generic binary, placed in every bundle beside the
// deliverable it carries (named in bridge.conf). Each instance loads that
// deliverable through the host library and drives one module object the
// way se_host's patch drives it:
//   - instantiate: main, the pin descriptions, the sample rate and the block
//     size (the host's nominal or maximum block length when it gives one
//     through the options feature, else kDefaultBlock); null when the
//     deliverable is missing, main answers null, or the pins do not make the
//     ports of the bundle's description; the ports are laid out again at the
//     instance's rate and the conversions of the ports in real units are
//     prepared (unit_conversion.h);
//   - activate: opens the module (a new module object on every activation
//     after the first, since a module has no reset) and queues one starting
//     update per input pin at sample 0, as a render does: Streaming for an
//     audio input, Static for controls, lists, toggles and integers carrying
//     the values the last run read (the ports' defaults before any run).
//     It touches no port: a host may free or move its buffers while the
//     plug-in is inactive and connect new ones before the next run;
//   - run(n): the ports are read. Control ports whose value changed since
//     the last run (a value in a real unit turned into volts by its port's
//     conversion), and ports whose connection changed, arrive as pin updates
//     at sample 0. A null control port leaves its pin "not connected" at the
//     pin's default; a null audio port is silence, and "not connected"
//     (Static when it turns null during an activation). A connected audio
//     input that carries a block's worth of exact zeros turns Static at the
//     next all-zero block, and Streaming again at its first non-zero
//     sample, as an upstream module that falls silent reports it. A new list
//     value that the module reads only when another pin changes (Purewave's
//     Freq Scale, at Pitch's next change) moves that pin for one sample by
//     the least step, so that the same control values always give the same
//     sound. Runs longer than the block size go
//     in blocks; after the idle notice the module is not called, and its
//     outputs are silent, until an input changes (then it is resumed first);
//   - deactivate keeps the module as it is; cleanup closes it.
// run() allocates nothing, takes no lock and calls nothing of the system:
// the scratch state is sized at instantiate, and the module's event queue
// has spare nodes for two updates per pin from its open on (the base layer
// makes them there, in activate). The first run after activate finds the
// starting updates still queued, one per input pin: the connection answers
// and the control samples reach the module by themselves (it asks for the
// first, reads the second from the buffer), so only a list, toggle or
// integer value that differs from the one queued needs a second update
// there, which takes the second spare node. From the first block on the
// handled nodes come back, and a block sends at most one update per pin
// (see PlanUpdates).
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bridges/lv2/identity.h"
#include "bridges/lv2/port_layout.h"
#include "host/idle_gate.h"
#include "host/instance.h"
#include "host/library.h"
#include "se_sdk/se_numeric.h"

namespace selv2 {
namespace {

constexpr int32_t kDefaultBlock = 1024;
constexpr int32_t kMaxBlock = sehost::kMaxBlockSize;

void Report(const std::string& message) { std::fprintf(stderr, "se_lv2_bridge: %s\n", message.c_str()); }

// What the host currently gives one input pin.
struct PinInput {
    bool connected = false;
    int32_t status = PinStatus::Static;
    float sample = 0.0f;  // Stream controls: the buffer's value (a null port: the pin's default)
    int32_t value = 0;    // the update's value (lists, toggles, integers)
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int32_t WholeNumber(double number, double minimum, double maximum, double fallback) {
    if (std::isnan(number)) number = fallback;
    return static_cast<int32_t>(std::min(std::max(std::round(number), minimum), maximum));
}

// An audio input's status as the bridge reports it: Streaming while samples
// move, Static once a whole block of them has been exact zeros.
struct AudioState {
    bool streaming = true;
    int64_t zeros = 0;  // exact zeros in a row, up to the last sample the module saw
};

// The position of the first sample that is not an exact zero, or -1.
int32_t FirstSound(const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        if (samples[k] != 0.0f) return k;
    return -1;
}

// One pin update for the block about to run, `ahead` samples into it.
struct Update {
    int32_t pin;
    int32_t status;
    uint32_t ahead;
};

struct Plugin {
    std::shared_ptr<sehost::Library> library;  // first: outlives the module
    std::unique_ptr<sehost::Instance> driver;  // the module; records nothing
    std::string unique_id;                   // as the module describes itself
    std::vector<PortDescription> ports;
    std::vector<void*> locations;           // per port, as connect_port gave it
    std::vector<int32_t> port_of_pin;       // per pin: its port, -1 for none
    std::vector<char> input_pin;            // per pin: an input or setting
    std::vector<char> audio_pin;            // per pin: an input fed by an audio port
    std::vector<sehost::PinValue> defaults; // per pin: the unfed value
    std::vector<std::vector<int32_t>> read_with;  // per list pin: the Stream pins read under its entries
    std::vector<PinInput> known;            // per pin: as the last run read it (activate starts from it)
    std::vector<PinInput> sent;             // per pin: last sent to the module
    std::vector<PinInput> now;              // per pin: this run's (scratch)
    std::vector<AudioState> audio;          // per pin: audio inputs only
    std::vector<char> due;                  // per pin: to update at this run's start (scratch)
    std::vector<char> nudge;                // per pin: to move at this run's start (scratch)
    std::vector<Update> updates;            // this block's updates (scratch)
    float rate = 44100.0f;
    int32_t block = kDefaultBlock;
    bool active = false;
    bool opened_before = false;
    bool starting = false;                  // the starting updates are still queued
    sehost::IdleGate idle;                  // the sleep after the module's idle notice

    bool MakeModule(std::string* error);
    void StartingInputs();
    void ReadInputs();
    void Activate();
    void Run(uint32_t frames);
    void MarkChanges();
    void FillInputs(uint32_t offset, int32_t frames);
    void Nudge();
    void PlanUpdates(int32_t frames, bool at_start);
    void WriteOutputs(uint32_t offset, int32_t frames);
    void WriteControlOutputs();
};

bool Plugin::MakeModule(std::string* error) {
    driver = std::make_unique<sehost::Instance>(library->factory());
    const char* why = !driver->ok() ? ": the module's main returned null"
                      : driver->pins().empty() ? ": the module describes no pins" : nullptr;
    if (why) {
        driver.reset();
        if (error) *error = library->path() + why;
        return false;
    }
    // Nothing of the module's calls is kept: run() must not allocate.
    driver->SetRecording(false, 0);
    driver->SetSampleRate(rate);
    driver->SetBlockSize(block);
    return true;
}

// What activate assumes before any run has read a port: every port
// connected at its default, audio streaming.
void Plugin::StartingInputs() {
    for (size_t p = 0; p < known.size(); ++p) {
        if (!input_pin[p]) continue;
        PinInput& input = known[p];
        input = PinInput{};
        input.connected = true;
        input.sample = defaults[p].sample;
        input.value = defaults[p].value;
        const int32_t port = port_of_pin[p];
        if (port < 0) {
            input.connected = false;
            continue;
        }
        const PortDescription& described = ports[static_cast<size_t>(port)];
        if (described.kind == PortKind::AudioIn) {
            input.status = PinStatus::Streaming;
            input.sample = 0.0f;
        } else if (described.value == ValueKind::Volts) {
            input.sample = static_cast<float>(described.units.ToVolts(described.units.default_value) / se::kVoltsPerUnit);
        } else {
            input.value = static_cast<int32_t>(described.units.default_value);
        }
    }
}

void Plugin::ReadInputs() {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        PinInput& input = now[p];
        const int32_t port_index = port_of_pin[p];
        const void* location = port_index >= 0 ? locations[static_cast<size_t>(port_index)] : nullptr;
        if (audio_pin[p]) {
            // Silence when null; the status follows the samples (PlanUpdates).
            input.connected = location != nullptr;
            input.status = audio[p].streaming ? PinStatus::Streaming : PinStatus::Static;
            input.sample = 0.0f;
            input.value = 0;
            continue;
        }
        input.status = PinStatus::Static;
        if (!location) {
            input.connected = false;
            input.sample = defaults[p].sample;
            input.value = defaults[p].value;
            continue;
        }
        const PortDescription& port = ports[static_cast<size_t>(port_index)];
        input.connected = true;
        input.sample = 0.0f;
        input.value = 0;
        const double number = *static_cast<const float*>(location);
        const PortUnits& units = port.units;
        switch (port.value) {
        case ValueKind::Volts:
            input.sample = static_cast<float>(units.ToVolts(number) / se::kVoltsPerUnit);
            break;
        case ValueKind::ListIndex:
        case ValueKind::Integer:
            input.value = WholeNumber(number, units.minimum, units.maximum, units.default_value);
            break;
        case ValueKind::Toggle:
            input.value = number > 0.5 ? 1 : 0;
            break;
        }
    }
}

void Plugin::Activate() {
    if (opened_before) {
        // A module has no reset: a fresh object forgets all history.
        driver.reset();
        std::string error;
        if (!MakeModule(&error)) {
            Report(error);
            return;
        }
    }
    opened_before = true;
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p)
        if (input_pin[p]) driver->SetConnected(static_cast<int32_t>(p), known[p].connected);
    for (const PortDescription& port : ports)
        if (!port.IsInput()) driver->SetConnected(port.pin, true);
    driver->SetHostClock(0);
    driver->Open();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        // Audio starts streaming; the status follows the samples from the first run on.
        if (audio_pin[p]) {
            known[p].status = PinStatus::Streaming;
            audio[p] = AudioState{};
        }
        driver->SendPinUpdate(static_cast<int32_t>(p), 0, known[p].status, pins[p].IsStream() ? 0 : known[p].value);
        sent[p] = known[p];
    }
    idle.Reset(*driver);
    starting = true;
    active = true;
}

// Marks the pins whose update is due at this run's start.
void Plugin::MarkChanges() {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        due[p] = 0;
        if (!input_pin[p]) continue;
        const PinInput& a = now[p];
        const PinInput& b = sent[p];
        if (starting) {
            // The queued starting update is handled in this run: the module
            // asks for the connection then, and reads Stream samples from
            // the buffer. Only a value carried by the update can differ.
            due[p] = !pins[p].IsStream() && a.value != b.value;
        } else {
            due[p] = a.connected != b.connected || a.value != b.value ||
                     (!audio_pin[p] && (a.status != b.status || !SameBits(a.sample, b.sample)));
        }
        if (starting) {
            sent[p].connected = a.connected;
            sent[p].sample = a.sample;
        }
    }
    // A list entry the module takes only at another pin's next change:
    // that pin's first sample of the run moves by the least step (one float
    // apart for one sample, far below any hearing) and back. Not before the
    // module's first sample: the starting values all arrive before it, as
    // in a render.
    for (size_t p = 0; p < pins.size(); ++p) {
        nudge[p] = 0;
        if (starting || !input_pin[p] || now[p].value == sent[p].value) continue;
        for (int32_t other : read_with[p]) nudge[static_cast<size_t>(other)] = 1;
    }
}

void Plugin::FillInputs(uint32_t offset, int32_t frames) {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p] || !pins[p].IsStream()) continue;
        float* buffer = driver->Buffer(static_cast<int32_t>(p));
        const int32_t port_index = port_of_pin[p];
        const void* location = port_index >= 0 ? locations[static_cast<size_t>(port_index)] : nullptr;
        if (audio_pin[p] && location)
            std::memcpy(buffer, static_cast<const float*>(location) + offset, sizeof(float) * static_cast<size_t>(frames));
        else
            std::fill(buffer, buffer + frames, audio_pin[p] ? 0.0f : now[p].sample);
    }
}

void Plugin::Nudge() {
    for (size_t p = 0; p < nudge.size(); ++p) {
        if (!nudge[p] || audio_pin[p]) continue;
        float* first = driver->Buffer(static_cast<int32_t>(p));
        // A sample that moved anyway needs no help.
        if (SameBits(*first, idle.last_input(static_cast<int32_t>(p)))) *first = std::nextafter(*first, *first < 0.0f ? -INFINITY : INFINITY);
    }
}

// The updates of the block about to run (its inputs filled): the run's due
// updates in its first block, and the audio inputs' status changes. One
// update per pin at most, so that the spare nodes of the module's queue
// (one per input pin once the starting updates are handled) always do.
void Plugin::PlanUpdates(int32_t frames, bool at_start) {
    updates.clear();
    const auto& pins = driver->pins();
    // Lists, toggles and integers first: the pins read with them then see
    // their new values.
    if (at_start)
        for (size_t p = 0; p < pins.size(); ++p)
            if (input_pin[p] && due[p] && !pins[p].IsStream()) updates.push_back({static_cast<int32_t>(p), now[p].status, 0});
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p] || !pins[p].IsStream()) continue;
        const bool pending = at_start && due[p];
        if (!audio_pin[p]) {
            if (pending) updates.push_back({static_cast<int32_t>(p), now[p].status, 0});
            continue;
        }
        AudioState& state = audio[p];
        if (!now[p].connected) {
            // Null: silence at the status its disconnection gave it, with no
            // update after, which would tell the module of the unconnected
            // pin again (TB-Hall clears its tail at each).
            if (pending) {
                state.streaming = false;
                updates.push_back({static_cast<int32_t>(p), PinStatus::Static, 0});
            }
            state.zeros = 0;
            now[p].status = state.streaming ? PinStatus::Streaming : PinStatus::Static;
            continue;
        }
        const float* buffer = driver->Buffer(static_cast<int32_t>(p));
        const int32_t sound = FirstSound(buffer, frames);
        // A stream falling silent is no news to a module that sleeps.
        if (state.streaming && sound < 0 && state.zeros >= block && !idle.sleeping()) {
            state.streaming = false;
            updates.push_back({static_cast<int32_t>(p), PinStatus::Static, 0});
        } else if (!state.streaming && (sound >= 0 || pending)) {
            // A new connection streams from its start.
            state.streaming = true;
            updates.push_back({static_cast<int32_t>(p), PinStatus::Streaming, pending ? 0u : static_cast<uint32_t>(sound)});
        } else if (pending) {
            updates.push_back({static_cast<int32_t>(p), state.streaming ? PinStatus::Streaming : PinStatus::Static, 0});
        }
        if (sound < 0) {
            state.zeros = std::min<int64_t>(state.zeros + frames, INT32_MAX);
        } else {
            int32_t last = frames - 1;
            while (buffer[last] == 0.0f) --last;
            state.zeros = frames - 1 - last;
        }
        now[p].status = state.streaming ? PinStatus::Streaming : PinStatus::Static;
    }
}

void Plugin::WriteOutputs(uint32_t offset, int32_t frames) {
    for (const PortDescription& port : ports) {
        if (port.kind != PortKind::AudioOut || !locations[port.index]) continue;
        float* to = static_cast<float*>(locations[port.index]) + offset;
        std::memcpy(to, driver->Buffer(port.pin), sizeof(float) * static_cast<size_t>(frames));
    }
}

void Plugin::WriteControlOutputs() {
    const auto& pins = driver->pins();
    for (const PortDescription& port : ports) {
        if (port.kind != PortKind::ControlOut || !locations[port.index]) continue;
        const void* variable = pins[static_cast<size_t>(port.pin)].variable;
        float value = 0.0f;
        if (variable) {
            if (port.value == ValueKind::ListIndex) {
                int16_t v;
                std::memcpy(&v, variable, sizeof v);
                value = v;
            } else if (port.value == ValueKind::Toggle) {
                value = *static_cast<const unsigned char*>(variable) ? 1.0f : 0.0f;
            } else {
                int32_t v;
                std::memcpy(&v, variable, sizeof v);
                value = static_cast<float>(v);
            }
        }
        *static_cast<float*>(locations[port.index]) = value;
    }
}

void Plugin::Run(uint32_t frames) {
    if (!active || !driver) return;
    ReadInputs();
    MarkChanges();
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p)
        if (input_pin[p]) driver->SetConnected(static_cast<int32_t>(p), now[p].connected);
    for (const PortDescription& port : ports)
        if (!port.IsInput()) driver->SetConnected(port.pin, locations[port.index] != nullptr);

    bool at_start = true;
    for (uint32_t offset = 0; offset < frames;) {
        const int32_t n = static_cast<int32_t>(std::min<uint32_t>(frames - offset, static_cast<uint32_t>(block)));
        FillInputs(offset, n);
        if (at_start) Nudge();
        PlanUpdates(n, at_start);
        at_start = false;
        if (!idle.Wake(*driver, n, !updates.empty())) {
            WriteOutputs(offset, n);  // the silence the gate wrote
            offset += static_cast<uint32_t>(n);
            continue;
        }
        for (const Update& u : updates) {
            const size_t i = static_cast<size_t>(u.pin);
            driver->SendPinUpdate(u.pin, driver->HostClock() + u.ahead, u.status, pins[i].IsStream() ? 0 : now[i].value);
            sent[i] = now[i];
            sent[i].status = u.status;
        }
        idle.Process(*driver, n);
        starting = false;
        WriteOutputs(offset, n);
        offset += static_cast<uint32_t>(n);
    }
    if (frames > 0)
        for (size_t p = 0; p < pins.size(); ++p)
            if (input_pin[p]) known[p] = now[p];
    WriteControlOutputs();
}

// ---- reading the host's features ----

int32_t BlockFromOptions(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
        if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (!map || !options) return 0;
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID maximum = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atom_int = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    int32_t found_nominal = 0, found_maximum = 0;
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (o->type != atom_int || o->size != sizeof(int32_t) || !o->value) continue;
        const int32_t v = *static_cast<const int32_t*>(o->value);
        if (o->key == nominal) found_nominal = v;
        if (o->key == maximum) found_maximum = v;
    }
    return found_nominal > 0 ? found_nominal : found_maximum;
}

// ---- the bundle this binary sits in ----

std::string OwnFolder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// What bridge.conf says: "deliverable se_sieve.so" and "ports 6", the
// number of ports the bundle describes.
struct BundleConfig {
    std::string deliverable;
    int64_t ports = -1;
};

BundleConfig ReadConfig(const std::string& folder) {
    BundleConfig config;
    std::ifstream file(folder + kConfigFile);
    std::string line;
    while (std::getline(file, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "deliverable") config.deliverable = value;
        if (key == "ports") config.ports = std::strtoll(value.c_str(), nullptr, 10);
    }
    return config;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// ---- the descriptor ----

Plugin* Of(LV2_Handle handle) { return static_cast<Plugin*>(handle); }

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char* bundle_path, const LV2_Feature* const* features) {
    const std::string folder = WithSlash(bundle_path && *bundle_path ? bundle_path : OwnFolder());
    const BundleConfig config = ReadConfig(folder);
    if (config.deliverable.empty()) {
        Report(folder + kConfigFile + " names no deliverable");
        return nullptr;
    }
    std::string error;
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->library = sehost::Library::Open(folder + config.deliverable, &error);
    if (!plugin->library) {
        Report(error);
        return nullptr;
    }
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        Report("sample rate " + std::to_string(rate) + " is no rate");
        return nullptr;
    }
    plugin->rate = static_cast<float>(rate);
    const int32_t block = BlockFromOptions(features);
    plugin->block = block > 0 ? std::min(block, kMaxBlock) : kDefaultBlock;
    if (!plugin->MakeModule(&error)) {
        Report(error);
        return nullptr;
    }
    const auto& pins = plugin->driver->pins();
    ModuleInfo info{};
    if (plugin->driver->DescribeModule(info) && info.unique_id) plugin->unique_id = info.unique_id;
    plugin->ports = LayOutPorts(plugin->unique_id, pins, plugin->rate);  // the rate the module gets
    if (static_cast<int64_t>(plugin->ports.size()) != config.ports) {
        Report(folder + config.deliverable + " has " + std::to_string(plugin->ports.size()) +
               " ports, the bundle describes " + std::to_string(config.ports) + ": write the bundle again");
        return nullptr;
    }
    PrepareConversions(plugin->ports);
    plugin->locations.assign(plugin->ports.size(), nullptr);
    plugin->port_of_pin.assign(pins.size(), -1);
    for (const PortDescription& port : plugin->ports)
        plugin->port_of_pin[static_cast<size_t>(port.pin)] = static_cast<int32_t>(port.index);
    plugin->input_pin.assign(pins.size(), 0);
    plugin->audio_pin.assign(pins.size(), 0);
    plugin->defaults.assign(pins.size(), sehost::PinValue{});
    for (size_t p = 0; p < pins.size(); ++p) {
        plugin->input_pin[p] = !pins[p].IsOutput();
        plugin->defaults[p] = sehost::DefaultValue(pins[p]);
    }
    for (const PortDescription& port : plugin->ports)
        if (port.kind == PortKind::AudioIn) plugin->audio_pin[static_cast<size_t>(port.pin)] = 1;
    plugin->read_with = ReadWithLists(plugin->unique_id, pins);
    plugin->known.assign(pins.size(), PinInput{});
    plugin->StartingInputs();
    plugin->sent.assign(pins.size(), PinInput{});
    plugin->now.assign(pins.size(), PinInput{});
    plugin->audio.assign(pins.size(), AudioState{});
    plugin->idle.Reset(*plugin->driver);
    plugin->due.assign(pins.size(), 0);
    plugin->nudge.assign(pins.size(), 0);
    plugin->updates.reserve(pins.size());
    return plugin.release();
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* location) {
    Plugin* plugin = Of(handle);
    if (port < plugin->locations.size()) plugin->locations[port] = location;
}

void Activate(LV2_Handle handle) { Of(handle)->Activate(); }

void Run(LV2_Handle handle, uint32_t frames) { Of(handle)->Run(frames); }

void Deactivate(LV2_Handle handle) { Of(handle)->active = false; }

void Cleanup(LV2_Handle handle) { delete Of(handle); }

const void* ExtensionData(const char*) { return nullptr; }

}  // namespace
}  // namespace selv2

namespace selv2 {
namespace {

// The one plug-in of a bundle. They are kept in a table of the binary's own,
// one entry per plug-in URI, so that they need no memory that a host which
// unloads the binary without the library's cleanup would leave behind.
struct BundleDescriptor {
    char uri[512];
    LV2_Descriptor descriptor;
    LV2_Lib_Descriptor library;
};
constexpr size_t kMaxBundles = 64;  // plug-ins one loaded binary can serve at once
BundleDescriptor g_bundles[kMaxBundles];
size_t g_bundle_count = 0;
std::mutex g_bundles_mutex;

BundleDescriptor* DescribeBundle(const std::string& folder) {
    const std::string name = ReadConfig(WithSlash(folder)).deliverable;
    if (name.empty()) return nullptr;
    const std::string uri = PluginUri(FileStem(name));
    if (uri.size() >= sizeof(BundleDescriptor::uri)) return nullptr;
    std::lock_guard<std::mutex> lock(g_bundles_mutex);
    for (size_t i = 0; i < g_bundle_count; ++i)
        if (uri == g_bundles[i].uri) return &g_bundles[i];
    if (g_bundle_count == kMaxBundles) return nullptr;
    BundleDescriptor* bundle = &g_bundles[g_bundle_count++];
    std::memcpy(bundle->uri, uri.c_str(), uri.size() + 1);
    bundle->descriptor = {bundle->uri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData};
    bundle->library.handle = bundle;
    bundle->library.size = sizeof(LV2_Lib_Descriptor);
    bundle->library.cleanup = [](LV2_Lib_Handle) {};  // the entry stays for a later load of the same bundle
    bundle->library.get_plugin = [](LV2_Lib_Handle handle, uint32_t index) -> const LV2_Descriptor* {
        return index == 0 ? &static_cast<BundleDescriptor*>(handle)->descriptor : nullptr;
    };
    return bundle;
}

}  // namespace
}  // namespace selv2

// Hosts that know it ask this entry once per bundle, with the bundle's
// folder: the same binary, loaded once however many bundles link to it
// (hard or symbolic links make one file of several), then names the
// right plug-in for each.
extern "C" LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(const char* bundle_path,
                                                                          const LV2_Feature* const*) {
    selv2::BundleDescriptor* bundle = selv2::DescribeBundle(bundle_path ? bundle_path : "");
    return bundle ? &bundle->library : nullptr;
}

// The older entry, for hosts that do not: the plug-in of the bundle from
// which the binary was loaded first.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // The URI comes from the bundle: the same binary serves every deliverable.
    static const selv2::BundleDescriptor* const bundle = selv2::DescribeBundle(selv2::OwnFolder());
    if (index != 0 || !bundle) return nullptr;
    return &bundle->descriptor;
}
