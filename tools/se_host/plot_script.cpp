/*
 * Runs the Python plotting script as a child process and reduces its outcome to a bool and a
 * one-line error. RunPlotScript finds the script, writes the job as JSON into the caller's scratch
 * folder, starts the interpreter with stderr sent to a file there, waits for it, then checks the
 * exit status and that the output exists. The scratch folder has to outlive the call, since the
 * child reads from it and the failure text comes from a file in it.
 */
#include "tools/se_host/plot_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/file_kind.h"
#include "tools/common/module_lookup.h"
#include "tools/common/text.h"

extern char** environ;

namespace setool {
namespace {

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A path given by the user is final: when it does not exist the search fails instead of falling
// back to another copy. An empty result means failure, and `error` is written without a null
// check, so callers pass a real string.
std::string FindScript(const PlotTools& tools, std::string* error) {
    if (!tools.script.empty()) {
        if (sehost::PathExists(tools.script)) return tools.script;
        *error = tools.script + ": no such plotting script";
        return "";
    }
    std::vector<std::string> candidates;
    const std::string program = ProgramDir();
    if (!program.empty()) {
        candidates.push_back(program + "/plot.py");
        candidates.push_back(program + "/../share/se_host/plot.py");
    }
#if defined(SE_HOST_SOURCE_DIR)
    candidates.push_back(std::string(SE_HOST_SOURCE_DIR) + "/scripts/plot.py");
#endif
    for (const auto& candidate : candidates)
        if (sehost::PathExists(candidate)) return candidate;
    *error = "the plotting script plot.py is not in " + JoinNames(candidates) + " (give --script)";
    return "";
}

// Why the script failed, from the last lines it wrote on stderr: its own
// "plot.py: error: ..." line (a full disk, a folder that is missing), a
// missing Python module, or else its last line.
std::string ScriptFailure(const std::string& stderr_path) {
    // If the file cannot be opened the loop never runs, and the result is "it said nothing".
    std::ifstream file(stderr_path);
    std::string line, last, own, missing_module;
    while (std::getline(file, line)) {
        if (Trim(line).empty()) continue;
        last = line;
        // 16 is the length of the prefix, so "plot.py: error: disk full" keeps "disk full". A
        // later match replaces an earlier one.
        if (line.rfind("plot.py: error: ", 0) == 0) own = line.substr(16);
        if (line.find("No module named") != std::string::npos) missing_module = line;
    }
    if (!own.empty()) return Excerpt(own, 200);
    if (!missing_module.empty()) return Excerpt(missing_module, 120) + "; the script needs matplotlib and numpy (give --python)";
    return last.empty() ? "it said nothing" : Excerpt(last, 200);
}

std::string FindPython(const PlotTools& tools) {
    if (!tools.python.empty()) return tools.python;
    // A bare "python3" works because posix_spawnp searches the PATH for names without a slash.
    return Executable("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/se_host.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy. On failure
    // m_path stays empty, which is what ok() tests.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) m_path = buffer.data();
}

ScratchDir::~ScratchDir() {
    if (m_path.empty()) return;
    // rmdir only removes an empty folder, so each file made in it must have been named through
    // File(). A registered name that was never created does no harm.
    for (const auto& file : m_files) std::remove(file.c_str());
    rmdir(m_path.c_str());
}

// Only registers and returns the path; the file is the caller's to create. Check ok() first,
// because the path is built on m_path.
std::string ScratchDir::File(const std::string& name) {
    m_files.push_back(m_path + "/" + name);
    return m_files.back();
}

bool WriteRawFloats(const std::string& path, const std::vector<float>& samples) {
    std::ofstream file(path, std::ios::binary);
    // Every target of this project is little-endian: the floats go out as they are.
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return static_cast<bool>(file);
}

bool RunPlotScript(const nlohmann::json& job, const PlotTools& tools, ScratchDir& scratch, std::string* error) {
    std::string why;
    const std::string script = FindScript(tools, &why);
    if (script.empty()) {
        if (error) *error = why;
        return false;
    }
    if (!scratch.ok()) {
        if (error) *error = "cannot make a scratch folder for the picture's data";
        return false;
    }
    const std::string job_path = scratch.File("job.json");
    {
        // The enclosing block closes the stream, so the JSON is flushed to disk before the script
        // starts.
        std::ofstream file(job_path);
        file << job.dump();
        if (!file) {
            if (error) *error = "cannot write " + job_path;
            return false;
        }
    }
    const std::string python = FindPython(tools);
    // What the script must leave behind: the picture, or the table of a job
    // that asks for numbers only.
    const bool picture = job.contains("out");
    // "out" wins when a job has both keys. The path is only used after the run, to check that the
    // file is there.
    const std::string out = job.value(picture ? "out" : "table", std::string());
    std::vector<std::string> args = {python, script, job_path};
    // argv points into the strings of `args`, so `args` must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The script's messages are kept, to tell the real cause of a failure
    // in one line.
    const std::string stderr_path = scratch.File("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 2 is redirected; the script's stdout stays that of se_host.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawnp returns the error number itself, so the text comes from `spawned` and not
        // from errno.
        if (error) *error = "cannot run " + python + " for the plotting script: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and read as a
    // clean exit while the script is running.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS means something only after a normal exit, so a script ended by a signal is
    // reported as killed, without a code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error)
            *error = "the plotting script failed: " + ScriptFailure(stderr_path) + " (" + python + " " + script +
                     (WIFEXITED(status) ? ", exit code " + std::to_string(WEXITSTATUS(status)) : ", killed") + ")";
        return false;
    }
    if (!sehost::PathExists(out)) {
        if (error) *error = std::string("the plotting script wrote no ") + (picture ? "picture" : "table") + " at " + out;
        return false;
    }
    return true;
}

}  // namespace setool
