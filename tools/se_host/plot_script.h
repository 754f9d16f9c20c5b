// Pictures are drawn by scripts/plot.py (matplotlib and numpy): se_host
// renders, writes the samples into a scratch folder with a job description
// (JSON), and runs the script on it. Spectra are the script's: a frequency
// response job can ask for its curves back as a table (numpy alone). The
// script writes the picture under a temporary name and renames it, so a
// failed run leaves no picture behind.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace setool {

// Where the script and its interpreter are; empty means "find them":
// the script beside se_host (the build copies it there), in
// <program folder>/../share/se_host, or in the source tree se_host was
// built from; the interpreter /usr/bin/python3 when present (the system's,
// which has matplotlib), else python3 on the PATH.
struct PlotTools {
    std::string python;
    std::string script;
};

// A scratch folder that removes itself and its files.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !m_path.empty(); }
    // A path for a new file in the folder, removed with it.
    std::string File(const std::string& name);

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// Writes `samples` as raw little-endian 32-bit floats; false when it cannot.
bool WriteRawFloats(const std::string& path, const std::vector<float>& samples);

// Runs the script on `job` (its "out" names the picture; a job without one
// names its "table"). False with one line in `error` when the script is
// missing, fails, or writes no picture (no table).
bool RunPlotScript(const nlohmann::json& job, const PlotTools& tools, ScratchDir& scratch, std::string* error);

}  // namespace setool
