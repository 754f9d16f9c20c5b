// table_volts MODULE PIN VALUE [RATE]: for VALUE in the pin's LV2 port unit
// (as the bridge lays the port out at RATE, 48000 by default), one line:
//   <table volts> <bridge volts> exact|interpolated
// the volts the module's pin-meaning table gives (pinmeaning::ToVolts), the
// volts the bridge's run-time conversion sends, and which conversion the
// port has; printed exactly, for the client tests to hand to se_host render.
// A port in volts prints VALUE itself; a value at the port's default prints
// the pin's default volts, which is what a host that is not told about the
// pin gives it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridges/lv2/port_layout.h"
#include "host/instance.h"
#include "host/library.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: table_volts MODULE.so PIN VALUE [RATE]\n");
        return 2;
    }
    const double value = std::strtod(argv[3], nullptr);
    const double rate = argc > 4 ? std::strtod(argv[4], nullptr) : selv2::kReferenceRate;
    auto library = sehost::Library::Open(argv[1]);
    if (!library) return 1;
    sehost::Instance instance(library->factory());
    ModuleInfo info{};
    const std::string unique_id = instance.DescribeModule(info) && info.unique_id ? info.unique_id : "";
    std::vector<selv2::PortDescription> ports = selv2::LayOutPorts(unique_id, instance.pins(), rate);
    selv2::PrepareConversions(ports);
    for (const auto& port : ports) {
        if (port.name != argv[2]) continue;
        const selv2::PortUnits& u = port.units;
        double volts = value;
        std::string error;
        if (u.reading && static_cast<float>(value) == static_cast<float>(u.default_value))
            volts = u.default_volts;
        else if (u.reading && !pinmeaning::ToVolts(*u.reading, value, u.context, &volts, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const bool exact = !u.conversion || u.conversion->exact();
        std::printf("%.17g %.17g %s\n", volts, u.ToVolts(value), exact ? "exact" : "interpolated");
        return 0;
    }
    std::fprintf(stderr, "no port named %s\n", argv[2]);
    return 1;
}
