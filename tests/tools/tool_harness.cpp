/*
 * Starts child processes for the tests, gathers what they print and how they end, and holds the
 * file and module helpers the tests share. RunHost and RunShell build a command and both end in
 * RunProgram, whose RunResult ExpectOneErrorLine can judge. Modules are driven inside the test
 * process instead: OpenLikeHost must come before DriveByHand, which feeds and collects one block
 * at a time. A run that cannot start is not a test failure here; it returns with exit_code still
 * -1.
 */
#include "tests/tools/tool_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/audio_file.h"

extern char** environ;

namespace toolstest {

RunResult RunHost(const std::vector<std::string>& args) {
    std::vector<std::string> all = {SE_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
}

RunResult RunProgram(const std::vector<std::string>& command) {
    RunResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    // The argument array needs writable char pointers, so it points into this copy, which must
    // outlive the spawn call.
    std::vector<std::string> all = command;
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, all.at(0).c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both pipes are drained together: reading one to its end first could block a child that has
    // filled the other.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe is no longer waited on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets the shell's style of code: signal 11 becomes 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void ExpectOneErrorLine(const RunResult& r, const std::string& says, const std::string& prefix) {
    EXPECT_NE(r.exit_code, 0);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << "expected \"" << says << "\" in: " << r.err;
}

RunResult RunShell(const std::string& command) {
    // Set in the test process itself, so the child inherits it through environ and later runs see
    // it too.
    setenv("SE_HOST", SE_HOST_PATH, 1);
    return RunProgram({"/bin/sh", "-c", command});
}

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/se_host_test.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) m_dir = buffer.data();
}

Scratch::~Scratch() {
    // Empty when mkdtemp failed; there is then nothing to remove.
    if (m_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);  // folders the test made inside too
}

std::vector<std::string> Scratch::Files() const {
    std::vector<std::string> names;
    DIR* dir = opendir(m_dir.c_str());
    if (!dir) return names;
    // Subfolders and hidden files are listed too; readdir promises no order, hence the sort.
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels, int rate) {
    std::string error;
    auto writer = sehost::AudioWriter::Create(path, static_cast<int32_t>(channels.size()), rate,
                                              sehost::SampleEncoding::Float32, sehost::WriteOptions{}, &error);
    ASSERT_TRUE(writer) << error;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved;
    // Frame by frame across the channels: {1,2} and {3,4} are written as 1,3,2,4. The length comes
    // from the first channel.
    for (size_t k = 0; k < frames; ++k)
        for (const auto& channel : channels) interleaved.push_back(channel[k]);
    ASSERT_TRUE(writer->Write(interleaved.data(), static_cast<int64_t>(frames), &error)) << error;
    ASSERT_TRUE(writer->Commit(&error)) << error;
}

std::vector<std::vector<float>> ReadAudio(const std::string& path, int* rate) {
    std::vector<std::vector<float>> channels;
    sehost::AudioFormat format;
    std::string error;
    EXPECT_TRUE(sehost::ReadWholeFile(path, &channels, &format, &error)) << error;
    if (rate) *rate = format.sample_rate;
    return channels;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::string Deliverable(const char* name) {
    const std::string path = std::string(SE_TEST_BUILD_DIR) + "/" + name + sehost::DeliverableSuffix();
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? path : "";
}

void OpenLikeHost(sehost::Instance& instance, float rate, int32_t block, const std::vector<int32_t>& connected) {
    // Pins left out of the list are set unconnected explicitly, and everything is set before Open.
    for (const auto& pin : instance.pins())
        instance.SetConnected(pin.index, std::find(connected.begin(), connected.end(), pin.index) != connected.end());
    instance.SetRecording(false);
    instance.SetSampleRate(rate);
    instance.SetBlockSize(block);
    instance.Open();
}

std::vector<std::vector<float>> DriveByHand(sehost::Instance& instance, int32_t block, int64_t frames,
                                            const std::map<int32_t, std::function<float(int64_t)>>& inputs,
                                            const std::vector<HandUpdate>& updates,
                                            const std::vector<int32_t>& outputs) {
    std::vector<std::vector<float>> collected(outputs.size());
    size_t next = 0;
    // The last block may be short: 100 frames in blocks of 64 run as 64 and 36. The block size
    // must be above zero or the loop never advances.
    for (int64_t start = 0; start < frames; start += block) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
        for (const auto& input : inputs) {
            float* buffer = instance.Buffer(input.first);
            for (int32_t k = 0; k < n; ++k) buffer[k] = input.second(start + k);
        }
        // Updates must be sorted by frame, since the index only moves forward. With blocks of 64,
        // one at frame 64 waits for the second block; one at or past the end is never sent.
        while (next < updates.size() && updates[next].frame < start + n) {
            const HandUpdate& u = updates[next++];
            // The frame is counted from the start of the run, not of the block.
            instance.SendPinUpdate(u.pin, static_cast<uint32_t>(u.frame), u.status, u.value);
        }
        instance.Process(0, n);
        for (size_t o = 0; o < outputs.size(); ++o)
            collected[o].insert(collected[o].end(), instance.Buffer(outputs[o]), instance.Buffer(outputs[o]) + n);
    }
    return collected;
}

bool IsPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char head[8] = {};
    file.read(head, 8);
    // A file shorter than 8 bytes fails the read, so the stream test rejects it.
    return file && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

}  // namespace toolstest
