/*
 * Runs work in a child process, so that a crash or a hang there comes back to the caller as a
 * ChildEnd instead of ending the caller too. Parent and child share one fixed block of memory: the
 * child stores its answer in it, and the parent reads it once the child is gone. Where fork exists
 * the child runs a function directly; on Windows a program is started with the block's handle on
 * its command line and opens the block from that. The packing at the end turns a list of texts
 * into one string and back.
 */
#include "tools/common/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace setool {
namespace {

// The block parent and child share: a flag set only once the answer is
// complete, the answer's length, the progress block, the answer.
constexpr size_t kBlockBytes = size_t{1} << 20;
// Laid over fresh memory that the system hands out zeroed, so `answered` reads 0 until the child
// sets it. `answer` is only the start of the text, which may run on to the end of the block.
struct Exchange {
    volatile uint32_t answered;
    uint32_t length;
    char progress[kChildProgressBytes];
    char answer[1];
};
constexpr size_t kAnswerBytes = kBlockBytes - offsetof(Exchange, answer);

// An answer longer than the room left in the block is cut to fit, without notice.
void StoreAnswer(Exchange* exchange, const std::string& answer) {
    const size_t n = std::min(answer.size(), kAnswerBytes);
    std::memcpy(exchange->answer, answer.data(), n);
    exchange->length = static_cast<uint32_t>(n);
    // Keeps the text and its length ahead of the flag: a child that dies halfway through the copy
    // leaves `answered` at 0.
    __sync_synchronize();
    exchange->answered = 1;
}

// What the parent reads once the child has ended: whether it answered, and
// the answer.
bool TakeAnswer(const Exchange* exchange, ChildEnd& end) {
    if (exchange->answered != 1) return false;
    // The length is bounded again because the child can write anywhere in the block, and a bad
    // length would read past the mapping.
    end.answer.assign(exchange->answer, std::min<size_t>(exchange->length, kAnswerBytes));
    return true;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

std::string ChildEnd::What() const {
    switch (kind) {
    case Kind::Answered: return "";
    case Kind::Crashed: {
#if defined(_WIN32)
        char code[16];
        // The status is held as an int, negative for exception codes; the cast brings back the
        // usual form, such as 0xC0000005.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        return std::string("the module crashed (exception ") + code + ")";
#else
        const char* text = strsignal(status);
        return "the module crashed (signal " + std::to_string(status) + (text ? std::string(", ") + text : "") + ")";
#endif
    }
    case Kind::Exited: return "the module ended the process (exit status " + std::to_string(status) + ")";
    case Kind::TimedOut:
        return "the module did not finish within " + Seconds(limit_seconds) + " s (a hang, or raise --time-limit)";
    case Kind::NotRun: return "no child process could be started: " + answer;
    }
    return "";
}

#if !defined(_WIN32)

// If the block or the child cannot be made, returns early with the system's reason in `answer`,
// where What() looks for it under NotRun.
ChildEnd RunForked(const std::function<std::string()>& work, double limit_seconds) {
    ChildEnd end;
    end.limit_seconds = limit_seconds;
    void* shared = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        end.answer = std::strerror(errno);
        return end;
    }
    auto* exchange = static_cast<Exchange*>(shared);
    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        end.answer = std::strerror(errno);
        munmap(shared, kBlockBytes);
        return end;
    }
    if (child == 0) {
        try {
            StoreAnswer(exchange, work());
        } catch (...) {
            // An exception from work() leaves no answer, so the parent reports Exited with status
            // 70. _exit skips the exit handlers and stream buffers copied from the parent.
            _exit(70);
        }
        _exit(0);
    }
    // Polled, with pauses growing to 20 ms: a child that answers at once is
    // seen at once, one that runs long costs the parent nothing.
    // A limit of 30 years or more (infinity too) is none.
    const bool limited = limit_seconds < 1e9;
    // Without a limit 0 is converted instead, since infinity would not fit the clock's integer
    // ticks; the deadline is then not looked at.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(limited ? limit_seconds : 0.0));
    int wait_status = 0;
    bool timed_out = false;
    // The pauses are in microseconds: 100, 200, 400 and so on to 12800, then 20000.
    for (useconds_t pause = 100;; pause = std::min<useconds_t>(pause * 2, 20000)) {
        const pid_t done = waitpid(child, &wait_status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (limited && std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            // Waits for the killed child, so that no zombie remains and nothing writes to the
            // block while it is read.
            while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
            }
            timed_out = true;
            break;
        }
        usleep(pause);
    }
    const bool answered = TakeAnswer(exchange, end);
    munmap(shared, kBlockBytes);
    if (timed_out) {
        // The signal is tested before the answer: a child that answered and then died of a signal
        // still counts as crashed.
        end.kind = ChildEnd::Kind::TimedOut;
    } else if (WIFSIGNALED(wait_status)) {
        end.kind = ChildEnd::Kind::Crashed;
        end.status = WTERMSIG(wait_status);
    } else {
        end.kind = answered ? ChildEnd::Kind::Answered : ChildEnd::Kind::Exited;
        end.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    return end;
}

#else

namespace {

// A command-line argument as the C runtime's parser reads it back.
std::string QuoteArgument(const std::string& arg) {
    // Backslashes alone need no quoting, as they are special only in front of a quote. An empty
    // argument does, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote, so
        // one backslash and a quote become three and a quote. Before other characters they stay as
        // they are.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Call it right after the failure and before any cleanup, which could replace the thread's error
// code.
std::string LastError() {
    char text[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message;
}

void Inherit(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

struct ParentBlock {
    Exchange* exchange;
};

// The program must accept the added --child-area option, pass its value to OpenParentBlock and
// reply through AnswerParent.
ChildEnd RunChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                         double limit_seconds) {
    ChildEnd end;
    end.limit_seconds = limit_seconds;
    // Makes the mapping's handle inheritable. An inherited handle has the same value in the child,
    // so its number can travel on the command line.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kBlockBytes), nullptr);
    if (!mapping) {
        end.answer = LastError();
        return end;
    }
    auto* exchange = static_cast<Exchange*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBlockBytes));
    if (!exchange) {
        end.answer = LastError();
        CloseHandle(mapping);
        return end;
    }
    std::string command = QuoteArgument(program);
    for (const std::string& arg : arguments) command += " " + QuoteArgument(arg);
    command += " --child-area " + std::to_string(reinterpret_cast<uintptr_t>(mapping));
    // CreateProcessA takes the command line as a writable, zero-terminated buffer.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');

    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) Inherit(which);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        end.answer = program + ": " + LastError();
        UnmapViewOfFile(exchange);
        CloseHandle(mapping);
        return end;
    }
    CloseHandle(process.hThread);
    const double ms = limit_seconds * 1000.0;
    // A DWORD holds just under 4.3e9 ms, so limits from 4.0e9 ms (about 46 days) up become no
    // limit.
    const DWORD wait = ms >= 4.0e9 ? INFINITE : static_cast<DWORD>(ms);
    bool timed_out = false;
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // Termination is only requested by the call above; the block is final once the process has
        // really ended.
        WaitForSingleObject(process.hProcess, INFINITE);
        timed_out = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    const bool answered = TakeAnswer(exchange, end);
    // Copied whole, zero bytes included, however the child ended: after a crash it still holds
    // what was last written there.
    end.progress.assign(exchange->progress, kChildProgressBytes);
    UnmapViewOfFile(exchange);
    CloseHandle(mapping);
    end.status = static_cast<int>(code);
    // Here an answer outranks the exit code, unlike in RunForked: a child that crashes after
    // answering counts as Answered.
    if (timed_out)
        end.kind = ChildEnd::Kind::TimedOut;
    else if (answered)
        end.kind = ChildEnd::Kind::Answered;
    else if (code >= 0xC0000000u)  // an exception's status: the process died of it
        end.kind = ChildEnd::Kind::Crashed;
    else
        end.kind = ChildEnd::Kind::Exited;
    return end;
}

// The child's side. Returns null when the text is empty, has anything after the number, or names
// no mapping that can be opened. The result is one static object, so a second call redirects the
// pointer given out by the first.
ParentBlock* OpenParentBlock(const std::string& handle) {
    char* stop = nullptr;
    const unsigned long long value = std::strtoull(handle.c_str(), &stop, 10);
    if (handle.empty() || *stop != '\0') return nullptr;
    void* view = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), FILE_MAP_ALL_ACCESS, 0, 0,
                               kBlockBytes);
    if (!view) return nullptr;
    static ParentBlock block;
    block.exchange = static_cast<Exchange*>(view);
    return &block;
}

// Points into the shared memory itself, so what is written there reaches the parent without any
// further call.
void* ProgressArea(ParentBlock* block) { return block->exchange->progress; }

void AnswerParent(ParentBlock* block, const std::string& answer) { StoreAnswer(block->exchange, answer); }

#endif

// Each text is preceded by its length, so it may hold any characters, colons too: "ab", "" and
// "c:d" become 2:ab0:3:c:d.
std::string PackTexts(const std::vector<std::string>& texts) {
    std::string packed;
    for (const std::string& text : texts) packed += std::to_string(text.size()) + ":" + text;
    return packed;
}

// An empty string gives an empty list and true. On false, `texts` keeps the entries read before
// the bad one.
bool UnpackTexts(const std::string& packed, std::vector<std::string>& texts) {
    texts.clear();
    size_t at = 0;
    while (at < packed.size()) {
        const size_t colon = packed.find(':', at);
        // At least one and at most nine digits, so the length stays below 1e9 and cannot overflow
        // even a 32-bit size_t.
        if (colon == std::string::npos || colon == at || colon - at > 9) return false;
        size_t length = 0;
        for (size_t i = at; i < colon; ++i) {
            if (packed[i] < '0' || packed[i] > '9') return false;
            length = length * 10 + static_cast<size_t>(packed[i] - '0');
        }
        // Compared with what is left rather than by adding to the position. 5:abc is refused, as 5
        // exceeds the 3 characters after the colon.
        if (length > packed.size() - colon - 1) return false;
        texts.push_back(packed.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return true;
}

}  // namespace setool
