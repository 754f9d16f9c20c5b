// Helpers for the se_host tests: running the program and reading what it
// printed, a scratch folder per test, small WAV files, and the deliverables
// the tests drive by hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generated/deliverables.h"
#include "host/instance.h"
#include "host/library.h"

namespace toolstest {

struct RunResult {
    int exit_code = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs the se_host built beside the tests with `args`; stdin is empty.
RunResult RunHost(const std::vector<std::string>& args);
// Runs `command` (a program, found on the PATH, and its arguments) the same way.
RunResult RunProgram(const std::vector<std::string>& command);
// Runs `command` with /bin/sh -c (for pipelines); "$SE_HOST" in it is this
// se_host (the path is set in the environment); stdin is empty.
RunResult RunShell(const std::string& command);

// Checks that a failed run said why in exactly one line on stderr, starting
// with `prefix`, containing `says`, and left with a non-zero code.
void ExpectOneErrorLine(const RunResult& r, const std::string& says,
                        const std::string& prefix = "se_host: error: ");

// A fresh folder, removed with everything in it at the end of the test.
class Scratch {
public:
    Scratch();
    ~Scratch();
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    const std::string& dir() const { return m_dir; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

private:
    std::string m_dir;
};

// Writes a float WAV with one vector per channel (all the same length).
void WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, int rate);
// Reads any audio file into one vector per channel; fails the test if it cannot.
std::vector<std::vector<float>> ReadAudio(const std::string& path, int* rate = nullptr);
void WriteText(const std::string& path, const std::string& text);

// Path of a deliverable in the build folder, or "" when it is not built (yet).
std::string Deliverable(const char* name);

// A deliverable opened for driving by hand, or a skip when it is missing.
#define TOOLSTEST_REQUIRE(var, name)                                              \
    const std::string var##_path = ::toolstest::Deliverable(name);              \
    if (var##_path.empty()) GTEST_SKIP() << name << " is not built yet";         \
    std::unique_ptr<sehost::Library> var = sehost::Library::Open(var##_path);    \
    ASSERT_TRUE(var) << "cannot load " << var##_path

// Skips the test unless every deliverable of the build is there.
#define TOOLSTEST_REQUIRE_DELIVERABLES()                                          \
    for (const char* deliverable_ : ::setest::kDeliverables)                     \
        if (::toolstest::Deliverable(deliverable_).empty()) GTEST_SKIP() << deliverable_ << " is not built yet"

// Opens `instance` as se_host does: rate, block size, and which pins are
// connected (every pin in `connected`, no other).
void OpenLikeHost(sehost::Instance& instance, float rate, int32_t block, const std::vector<int32_t>& connected);

// One pin update a test sends by hand.
struct HandUpdate {
    int64_t frame;
    int32_t pin;
    int32_t status;
    int32_t value;
};

// Drives an opened module by hand as a host would: per block of `block`
// frames, fills each input pin's buffer from its signal (sample at a frame),
// sends the updates due in the block, processes it and collects `outputs`.
std::vector<std::vector<float>> DriveByHand(sehost::Instance& instance, int32_t block, int64_t frames,
                                            const std::map<int32_t, std::function<float(int64_t)>>& inputs,
                                            const std::vector<HandUpdate>& updates,
                                            const std::vector<int32_t>& outputs);

// True when the file starts with the PNG signature.
bool IsPng(const std::string& path);

}  // namespace toolstest
