// Running work that calls a module's code where the module cannot take the
// tool down with it: in a child process with a time limit. A module that
// crashes, aborts, calls exit or never returns ends only the child; the
// parent learns which of these happened and goes on.
//
//   - Linux: the work is a function run in a forked child;
//   - Windows: the work is a program (the tool itself, as a rule) started
//     with a command line; it finds the block it shares with the parent
//     through the handle named after "--child-area" (OpenParentBlock).
//
// The child's answer travels back through shared memory and counts only
// once the child has stored it in full, so a child that ends of its own
// accord (with status 0 too) before answering is told from one that
// finished. Part of se_tool_common.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace setool {

struct ChildEnd {
    enum class Kind {
        Answered,  // the work stored its answer (status: the process's exit status after that)
        Crashed,   // a fatal signal (status: its number) or exception (status: its code)
        Exited,    // the process ended before answering (status: its exit status)
        TimedOut,  // no end within the time limit: the child was killed
        NotRun,    // no child process could be started (answer: why)
    };
    Kind kind = Kind::NotRun;
    int status = 0;
    double limit_seconds = 0;
    std::string answer;
    // The progress block as the child last wrote it (Windows children;
    // empty otherwise).
    std::string progress;

    // "the module crashed (signal 11, Segmentation fault)", "the module ended
    // the process (exit status 0)", "no end within 2 s (...)", for a child
    // that did not answer.
    std::string What() const;
};

// Bytes of the progress block a Windows child can write as it goes; it is
// handed back in ChildEnd::progress even when the child dies.
constexpr size_t kChildProgressBytes = 4096;

#if !defined(_WIN32)
// Forks; the child runs `work` and answers what it returns. Standard output
// and error are flushed first, so that nothing buffered is written twice.
ChildEnd RunForked(const std::function<std::string()>& work, double limit_seconds);
#else
// Starts `program` with `arguments` and " --child-area HANDLE" appended,
// its standard handles those of this process.
ChildEnd RunChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                         double limit_seconds);

// In a child started so: the shared block named by `handle`, or null.
struct ParentBlock;
ParentBlock* OpenParentBlock(const std::string& handle);
void* ProgressArea(ParentBlock* block);  // kChildProgressBytes
void AnswerParent(ParentBlock* block, const std::string& answer);
#endif

// Several texts as one answer, and back; false for a text that is no such
// packing (a short or damaged answer).
std::string PackTexts(const std::vector<std::string>& texts);
bool UnpackTexts(const std::string& packed, std::vector<std::string>& texts);

}  // namespace setool
