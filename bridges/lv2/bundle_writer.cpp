/*
 * Turns a module's description into an LV2 bundle folder: Turtle text is built in memory first,
 * then written beside copies of the two binaries. Small helpers turn strings and numbers into
 * Turtle literals, and the port writer combines them into one block per port. The port list is
 * laid out afresh from the same id and pins wherever it is needed, so the count in the config file
 * agrees with the ports in the description. The deliverable's file stem ties everything together:
 * it gives the plug-in URI in both Turtle files and the name of the description file.
 */
#include "bridges/lv2/bundle_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridges/lv2/identity.h"
#include "bridges/lv2/port_layout.h"

namespace selv2 {
namespace {

// Any prefix used in the plug-in description, including the port blocks, must be declared here.
// The buf-size options have none and are written as full URIs; the manifest declares its own two.
const char* const kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string literal.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters are dropped. The cast matters where char is signed: bytes
            // of 0x80 and above, as in UTF-8 text, would otherwise be negative and be dropped too.
            if (static_cast<unsigned char>(c) < 0x20) continue;
            out += c;
        }
    }
    return out + "\"";
}

// A Turtle decimal or double literal: "5.0", "-60.0", "1e+06".
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string out = text;
    // "%.9g" prints 5 as "5", which Turtle would read as an integer, so it becomes "5.0". 1e9
    // prints as "1e+09" and is left alone.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// A Turtle integer, without a point, for ports whose values are list indices, integers or toggles;
// a fraction is rounded.
std::string WholeNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// LV2 versions a plug-in by a minor and a micro number and reads an odd one,
// or a minor of zero, as a development version that hosts may hide. The
// project's releases therefore map to even numbers that grow with the
// version: minor 2 * (100 * major + minor), micro 2 * patch (1.0.0 -> 200.0).
// The description's comment gives the version as people read it.
void VersionNumbers(const std::string& version, int* minor, int* micro) {
    // Parts that sscanf can't read stay 0: "1.2" gives minor 204 and micro 0. The order of
    // versions holds only while the middle number is below 100, since 1.100.0 and 2.0.0 both give
    // 400.
    int major = 0, minor_part = 0, patch = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor_part, &patch);
    *minor = 2 * (100 * major + minor_part);
    *micro = 2 * patch;
}

// Writes one port as a bracketed blank node with nothing after it; the caller puts the separators
// between ports.
void WritePort(std::ostream& out, const PortDescription& port) {
    const bool control = !port.IsAudio();
    const bool whole = port.value != ValueKind::Volts;
    out << "[\n        a lv2:" << (port.IsInput() ? "InputPort" : "OutputPort") << " , lv2:"
        << (control ? "ControlPort" : "AudioPort") << " ;\n"
        << "        lv2:index " << port.index << " ;\n"
        << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
        << "        lv2:name " << Quoted(port.name) << " ;\n";
    if (!port.comment.empty()) out << "        rdfs:comment " << Quoted(port.comment) << " ;\n";
    std::string properties = "lv2:connectionOptional";
    if (control && port.value == ValueKind::ListIndex) properties += " , lv2:integer , lv2:enumeration";
    if (control && port.value == ValueKind::Integer) properties += " , lv2:integer";
    if (control && port.value == ValueKind::Toggle) properties += " , lv2:toggled";
    // No terminator here: each later property writes the " ;" before itself, so the block closes
    // properly whichever of them are left out.
    out << "        lv2:portProperty " << properties;
    if (control) {
        const PortUnits& u = port.units;
        const auto literal = [&](double v) { return whole ? WholeNumber(v) : Number(v); };
        // Only inputs get a default; minimum and maximum go to control ports of both directions.
        if (port.IsInput()) out << " ;\n        lv2:default " << literal(u.default_value);
        out << " ;\n        lv2:minimum " << literal(u.minimum) << " ;\n        lv2:maximum " << literal(u.maximum);
        if (port.value == ValueKind::Volts) {
            if (u.unit_uri.empty())
                out << " ;\n        units:unit [\n            a units:Unit ;\n            rdfs:label \"volt\" ;\n"
                       "            units:symbol \"V\" ;\n            units:render \"%f V\"\n        ]";
            else
                out << " ;\n        units:unit <" << u.unit_uri << ">";
        }
        // An entry's position is the control value it labels, so the second entry gets rdf:value 1
        // and the order of the entries must be kept.
        for (size_t i = 0; i < port.entries.size(); ++i)
            out << " ;\n        lv2:scalePoint [\n            rdfs:label " << Quoted(port.entries[i])
                << " ;\n            rdf:value " << i << "\n        ]";
    }
    out << "\n    ]";
}

bool WriteFile(const std::filesystem::path& path, const std::string& text, std::string* error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a write that fails only then still shows in the test below. A
    // failed open shows there as well, as the stream stays in its failed state.
    file.close();
    if (file) return true;
    if (error) *error = "cannot write " + path.string();
    return false;
}

}  // namespace

std::string PluginTurtle(const BundleSource& source) {
    const std::string stem = FileStem(source.deliverable_path);
    int minor = 0, micro = 0;
    VersionNumbers(source.version, &minor, &micro);
    std::string comment = source.about;
    // Puts the bridge's own line on a new line after the about text, without adding a blank one if
    // that text already ends in a newline.
    if (!comment.empty() && comment.back() != '\n') comment += "\n";
    comment += "LV2 bridge of se_modules " + source.version + " around the deliverable " + stem + ".";

    const std::string plugin_class = PluginClass(source.unique_id);
    std::ostringstream out;
    out << kPrefixes << "<" << PluginUri(stem) << ">\n"
        << "    a " << (plugin_class.empty() ? "lv2:Plugin" : "lv2:Plugin , <" + plugin_class + ">") << " ;\n"
        << "    doap:name " << Quoted(source.module_name) << " ;\n"
        << "    doap:license <https://spdx.org/licenses/MIT> ;\n"
        << "    rdfs:comment " << Quoted(comment) << " ;\n"
        << "    lv2:minorVersion " << minor << " ;\n"
        << "    lv2:microVersion " << micro << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n"
        << "    opts:supportedOption <http://lv2plug.in/ns/ext/buf-size#nominalBlockLength> ,\n"
        << "        <http://lv2plug.in/ns/ext/buf-size#maxBlockLength>";
    const std::vector<PortDescription> ports = LayOutPorts(source.unique_id, source.pins);
    // The first port closes the previous statement and opens the lv2:port list, later ones are
    // joined by commas. Without ports the list is left out and the final " ." still ends the
    // description.
    for (size_t i = 0; i < ports.size(); ++i) {
        out << (i == 0 ? " ;\n    lv2:port " : " , ");
        WritePort(out, ports[i]);
    }
    out << " .\n";
    return out.str();
}

// The rdfs:seeAlso name must match the file name WriteBundle gives the description, stem plus
// ".ttl".
std::string ManifestTurtle(const BundleSource& source) {
    const std::string stem = FileStem(source.deliverable_path);
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << "<" << PluginUri(stem) << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << kBridgeFile << "> ;\n"
        << "    rdfs:seeAlso <" << stem << ".ttl> .\n";
    return out.str();
}

bool WriteBundle(const BundleSource& source, const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir(folder);
    fs::create_directories(dir, ec);
    // An existing folder is no error for create_directories, so a bundle can be written again in
    // place.
    if (ec || !fs::is_directory(dir)) {
        if (error) *error = "cannot create the folder " + folder;
        return false;
    }
    const fs::path deliverable(source.deliverable_path);
    const std::string stem = FileStem(source.deliverable_path);
    // Shares `ec` with the code above; copy_file resets it on success. Copying a file onto itself
    // is reported as an error, so the deliverable can't already lie in the target folder.
    const auto copy = [&](const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (!ec) return true;
        if (error) *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    };
    std::ostringstream config;
    config << "deliverable " << deliverable.filename().string() << "\n"
           << "ports " << LayOutPorts(source.unique_id, source.pins).size() << "\n";
    // The chain stops at the first failure, so `error` describes that step; files written before
    // it stay in the folder.
    return copy(deliverable, dir / deliverable.filename()) && copy(source.bridge_path, dir / kBridgeFile) &&
           WriteFile(dir / kConfigFile, config.str(), error) &&
           WriteFile(dir / "manifest.ttl", ManifestTurtle(source), error) &&
           WriteFile(dir / (stem + ".ttl"), PluginTurtle(source), error);
}

}  // namespace selv2
