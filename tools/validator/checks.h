// The individual checks and the bookkeeping they share. Each check runs a
// list of cases; every case draws from its own seeded generator and
// describes its inputs, so that a failure line says how to reproduce it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validator/random.h"
#include "tools/validator/rt_probe.h"
#include "tools/validator/subject.h"
#include "tools/validator/validator.h"

namespace sevalidate {

struct CheckContext {
    const Subject& subject;
    uint64_t seed;
    int level;
    bool timing;
    bool verbose;
    rtprobe::Capabilities caps;
    std::string reproduce;  // the command that runs this check again
};

// Cases, their first failure and notes for one check.
class CaseLog {
public:
    CaseLog(const char* name, int number, const CheckContext& context);

    // The generator seed of case `index` (stable for a given --seed).
    uint64_t SeedOf(int64_t index) const;
    // Starts the next case; `inputs` says what it feeds the module.
    void Begin(int64_t index, const std::string& inputs);
    // Records a failure of the current case (the first one of the check is
    // kept in full).
    void Fail(const std::string& what);
    bool CaseFailed() const { return m_case_failed; }
    void Note(const std::string& text);
    void Skip(const std::string& why);
    CheckResult Finish();

private:
    CheckResult m_result;
    int m_number;
    uint64_t m_seed;
    bool m_verbose;
    std::string m_reproduce;
    int64_t m_index = -1;
    std::string m_inputs;
    bool m_case_failed = false;
    bool m_skipped = false;
};

CheckResult RunLifecycleCheck(const CheckContext& context);
CheckResult RunOutputCheck(const CheckContext& context);
CheckResult RunEventCheck(const CheckContext& context);
CheckResult RunInvariantCheck(const CheckContext& context);
CheckResult RunDenormalCheck(const CheckContext& context);
CheckResult RunRealtimeCheck(const CheckContext& context);
CheckResult RunDeterminismCheck(const CheckContext& context);
CheckResult RunStabilityCheck(const CheckContext& context);
CheckResult RunIdleCheck(const CheckContext& context);

// Shared case parameters.
const std::vector<float>& TestRates();  // 8 kHz .. 192 kHz and 12345.678 Hz
std::string RateText(float rate);
// A random valid entry for every value pin (by pin index).
std::vector<int32_t> RandomValues(const Subject& subject, Rng& rng);
std::string ValuesText(const Subject& subject, const std::vector<int32_t>& values);
// Every combination of the value pins' entries, each as values by pin index.
std::vector<std::vector<int32_t>> EveryEntryCombination(const Subject& subject);
// Creates and destroys many instances at once, so that the host's own
// bookkeeping has grown to its size before allocations are balanced.
void WarmUpHost(const Subject& subject, int instances);

}  // namespace sevalidate
