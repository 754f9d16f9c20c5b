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
//     audio input, Static with the value for controls. Hosts connect their
//     ports around activate, some only after it, so every port counts as
//     connected here, and one still null reads as its default;
//   - run(n): control ports whose value changed since the last run (a value
//     in a real unit turned into volts by its port's conversion), and
//     ports whose connection changed, arrive as pin updates at sample 0
//     (a port the host leaves null: Static and "not connected", its pin
//     holding the pin's default); runs longer than the block size go in
//     blocks; after the idle notice the module is not called, and its
//     outputs are silent, until an input changes (then it is resumed first);
//   - deactivate keeps the module as it is; cleanup closes it.
// run() allocates nothing, takes no lock and calls nothing of the system:
// the scratch state is sized at instantiate, and the module's event queue
// has spare nodes from the starting updates (one per input pin, at most one
// update per pin per run). In the first run after activate the starting
// updates are still queued, and a new control sample travels in the
// buffer without an update; only a list, toggle or integer value that
// differs from the one queued, or a port the host leaves null, needs a
// second update there, which the module may allocate.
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
#include <string>
#include <vector>

#include "bridges/lv2/identity.h"
#include "bridges/lv2/module_driver.h"
#include "bridges/lv2/port_layout.h"
#include "se_sdk/se_numeric.h"

namespace selv2 {
namespace {

constexpr int32_t kDefaultBlock = 1024;
constexpr int32_t kMaxBlock = 8192;

void Report(const std::string& message) { std::fprintf(stderr, "se_lv2_bridge: %s\n", message.c_str()); }

// What the host currently gives one input pin.
struct PinInput {
    bool connected = false;
    int32_t status = PinStatus::Static;
    float sample = 0.0f;  // Stream pins: the buffer's value (controls and unfed pins)
    int32_t value = 0;    // the update's value (lists, toggles, integers)
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Differs(const PinInput& a, const PinInput& b, bool compare_sample) {
    return a.connected != b.connected || a.status != b.status || a.value != b.value ||
           (compare_sample && !SameBits(a.sample, b.sample));
}

// The value a pin holds when nothing feeds it: its default text, in volts on
// a Stream pin, a whole number otherwise.
PinInput Unfed(const sehost::PinDescription& pin) {
    PinInput input;
    if (!pin.has_default) return input;
    const char* text = pin.default_value.c_str();
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end == text) return input;
    if (pin.IsStream())
        input.sample = static_cast<float>(number / se::kVoltsPerUnit);
    else
        input.value = static_cast<int32_t>(number);
    return input;
}

int32_t WholeNumber(double number, double minimum, double maximum, double fallback) {
    if (std::isnan(number)) number = fallback;
    return static_cast<int32_t>(std::min(std::max(std::round(number), minimum), maximum));
}

struct Plugin {
    std::shared_ptr<sehost::Library> library;  // first: outlives the module
    std::unique_ptr<ModuleDriver> driver;
    std::vector<PortDescription> ports;
    std::vector<void*> locations;           // per port, as connect_port gave it
    std::vector<int32_t> port_of_pin;       // per pin: its port, -1 for none
    std::vector<char> input_pin;            // per pin: an input or setting
    std::vector<PinInput> defaults;         // per pin: the unfed value
    std::vector<PinInput> sent;             // per pin: last sent to the module
    std::vector<PinInput> now;              // per pin: this run's (scratch)
    std::vector<float> last_inputs;         // per pin: the last input sample the module saw
    std::vector<int32_t> changed;           // pins to update this run (scratch)
    float rate = 44100.0f;
    int32_t block = kDefaultBlock;
    bool active = false;
    bool opened_before = false;
    bool starting = false;                  // the starting updates are still queued
    bool sleeping = false;

    bool MakeModule(std::string* error);
    void ReadInputs();
    void Activate();
    void Run(uint32_t frames);
    bool InputsChanged(int32_t frames) const;
    void FillInputs(uint32_t offset, int32_t frames);
    void WriteOutputs(uint32_t offset, int32_t frames, bool silent);
    void WriteControlOutputs();
};

bool Plugin::MakeModule(std::string* error) {
    driver = ModuleDriver::Create(*library, error);
    if (!driver) return false;
    driver->SetSampleRate(rate);
    driver->SetBlockSize(block);
    return true;
}

void Plugin::ReadInputs() {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        PinInput& input = now[p];
        const int32_t port_index = port_of_pin[p];
        const void* location = port_index >= 0 ? locations[static_cast<size_t>(port_index)] : nullptr;
        if (!location) {
            input = defaults[p];
            continue;
        }
        const PortDescription& port = ports[static_cast<size_t>(port_index)];
        input.connected = true;
        input.sample = 0.0f;
        input.value = 0;
        if (port.kind == PortKind::AudioIn) {
            input.status = PinStatus::Streaming;
            continue;
        }
        input.status = PinStatus::Static;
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
    ReadInputs();
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        const int32_t port = port_of_pin[p];
        if (port < 0 || now[p].connected) continue;
        // Not connected yet: taken as connected, at the port's default.
        const PortDescription& described = ports[static_cast<size_t>(port)];
        now[p].connected = true;
        now[p].status = described.kind == PortKind::AudioIn ? PinStatus::Streaming : PinStatus::Static;
        if (described.kind == PortKind::ControlIn) {
            const double v = described.units.default_value;
            if (described.value == ValueKind::Volts) now[p].sample = static_cast<float>(described.units.ToVolts(v) / se::kVoltsPerUnit);
            else now[p].value = static_cast<int32_t>(v);
        }
    }
    for (size_t p = 0; p < pins.size(); ++p)
        if (input_pin[p]) driver->SetConnected(static_cast<int32_t>(p), now[p].connected);
    for (const PortDescription& port : ports)
        if (!port.IsInput()) driver->SetConnected(port.pin, true);
    driver->Open();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        driver->SendPinUpdate(static_cast<int32_t>(p), now[p].status, pins[p].IsStream() ? 0 : now[p].value);
        sent[p] = now[p];
    }
    std::fill(last_inputs.begin(), last_inputs.end(), 0.0f);
    starting = true;
    sleeping = false;
    active = true;
}

bool Plugin::InputsChanged(int32_t frames) const {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p] || !pins[p].IsStream()) continue;
        const float* buffer = driver->Buffer(static_cast<int32_t>(p));
        for (int32_t k = 0; k < frames; ++k)
            if (!SameBits(buffer[k], last_inputs[p])) return true;
    }
    return false;
}

void Plugin::FillInputs(uint32_t offset, int32_t frames) {
    const auto& pins = driver->pins();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p] || !pins[p].IsStream()) continue;
        float* buffer = driver->Buffer(static_cast<int32_t>(p));
        const int32_t port_index = port_of_pin[p];
        const bool audio = port_index >= 0 && ports[static_cast<size_t>(port_index)].kind == PortKind::AudioIn;
        const void* location = port_index >= 0 ? locations[static_cast<size_t>(port_index)] : nullptr;
        if (audio && location)
            std::memcpy(buffer, static_cast<const float*>(location) + offset, sizeof(float) * static_cast<size_t>(frames));
        else
            std::fill(buffer, buffer + frames, now[p].sample);
    }
}

void Plugin::WriteOutputs(uint32_t offset, int32_t frames, bool silent) {
    for (const PortDescription& port : ports) {
        if (port.kind != PortKind::AudioOut || !locations[port.index]) continue;
        float* to = static_cast<float*>(locations[port.index]) + offset;
        if (silent)
            std::fill(to, to + frames, 0.0f);
        else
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
    const auto& pins = driver->pins();
    changed.clear();
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!input_pin[p]) continue;
        // While the starting update is still queued, the buffer carries a
        // new control sample to the module by itself.
        if (Differs(now[p], sent[p], !starting))
            changed.push_back(static_cast<int32_t>(p));
        else if (starting)
            sent[p].sample = now[p].sample;  // carried by the queued starting update
    }
    for (size_t p = 0; p < pins.size(); ++p)
        if (input_pin[p]) driver->SetConnected(static_cast<int32_t>(p), now[p].connected);
    for (const PortDescription& port : ports)
        if (!port.IsInput()) driver->SetConnected(port.pin, locations[port.index] != nullptr);

    for (uint32_t offset = 0; offset < frames;) {
        const int32_t n = static_cast<int32_t>(std::min<uint32_t>(frames - offset, static_cast<uint32_t>(block)));
        FillInputs(offset, n);
        if (sleeping) {
            if (changed.empty() && !InputsChanged(n)) {
                WriteOutputs(offset, n, true);
                driver->SetHostClock(driver->host_clock() + static_cast<uint32_t>(n));
                offset += static_cast<uint32_t>(n);
                continue;
            }
            sleeping = false;
            driver->Resume();  // the module's clock stood still while it slept
        }
        for (int32_t p : changed) {
            const size_t i = static_cast<size_t>(p);
            driver->SendPinUpdate(p, now[i].status, pins[i].IsStream() ? 0 : now[i].value);
            sent[i] = now[i];
        }
        changed.clear();
        const int64_t notices = driver->idle_notices();
        driver->Process(n);
        starting = false;
        if (driver->idle_notices() > notices) sleeping = true;
        for (size_t p = 0; p < pins.size(); ++p)
            if (input_pin[p] && pins[p].IsStream()) last_inputs[p] = driver->Buffer(static_cast<int32_t>(p))[n - 1];
        WriteOutputs(offset, n, false);
        offset += static_cast<uint32_t>(n);
    }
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
    plugin->ports = LayOutPorts(plugin->driver->unique_id(), pins, plugin->rate);  // the rate the module gets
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
    plugin->defaults.assign(pins.size(), PinInput{});
    for (size_t p = 0; p < pins.size(); ++p) {
        plugin->input_pin[p] = !pins[p].IsOutput();
        plugin->defaults[p] = Unfed(pins[p]);
    }
    plugin->sent.assign(pins.size(), PinInput{});
    plugin->now.assign(pins.size(), PinInput{});
    plugin->last_inputs.assign(pins.size(), 0.0f);
    plugin->changed.reserve(pins.size());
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

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // The URI comes from the bundle: the same binary serves every deliverable.
    static const std::string uri = [] {
        const std::string name = selv2::ReadConfig(selv2::OwnFolder()).deliverable;
        return name.empty() ? std::string() : selv2::PluginUri(selv2::FileStem(name));
    }();
    static const LV2_Descriptor descriptor = {
        uri.c_str(), selv2::Instantiate, selv2::ConnectPort, selv2::Activate,
        selv2::Run,  selv2::Deactivate,  selv2::Cleanup,     selv2::ExtensionData,
    };
    if (index != 0 || uri.empty()) return nullptr;
    return &descriptor;
}
