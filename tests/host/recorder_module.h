// A module for testing the patch host: it records what the host does to it
// (pin updates with their clocks, which pins answer connected, stretches),
// passes In + Aux to Out, sends the larger status of In and Aux on Out at
// every pin update, as the real modules do, and sends the idle notice after
// every stretch whose In samples are all 0.
#pragma once

#include <cstdint>
#include <vector>

#include "se_sdk/se_module_base.h"

class RecorderModule : public SEModule_base {
public:
    enum Pin : int32_t { kIn = 0, kOut = 1, kChoice = 2, kAux = 3, kPinCount = 4 };

    struct Update {
        int32_t pin, status, choice;
        uint32_t clock;
    };
    struct Stretch {
        int32_t offset, frames;
        uint32_t clock;
    };

    explicit RecorderModule(HostCallback callback) : SEModule_base(callback) {
        SetProcessFunction(&RecorderModule::ProcessSamples);
    }

    // The module object behind an instance's record.
    static RecorderModule* Of(SEPlug* plug) {
        return static_cast<RecorderModule*>(static_cast<SEModule_base*>(plug->object));
    }

    void OnOpen() override {
        SEModule_base::OnOpen();
        connected_at_open.clear();
        for (int32_t p = 0; p < kPinCount; ++p) connected_at_open.push_back(GetPin(p).IsConnected());
    }
    bool DescribePin(int32_t index, PinInfo& info) override {
        static const char* names[kPinCount] = {"In", "Out", "Choice", "Aux"};
        static const char* defaults[kPinCount] = {"2", nullptr, "1", "-5"};
        if (index < 0 || index >= kPinCount) return false;
        info.name = names[index];
        info.default_value = defaults[index];
        info.direction = index == kOut ? PinDirection::Out : PinDirection::In;
        info.data_type = index == kChoice ? PinDataType::List : PinDataType::Stream;
        info.extra = index == kChoice ? "A,B,C" : nullptr;
        void* variables[kPinCount] = {&m_in, &m_out, &m_choice, &m_aux};
        info.variable = variables[index];
        return true;
    }
    bool DescribeModule(ModuleInfo& info) override {
        info.name = "Recorder";
        info.unique_id = "test recorder";
        info.about = "records what the host does";
        return true;
    }
    void OnPinStatusChange(SEPin& pin) override {
        updates.push_back({pin.GetIndex(), pin.GetStatus(), m_choice, SampleClock()});
        const int32_t a = GetPin(kIn).GetStatus(), b = GetPin(kAux).GetStatus();
        GetPin(kOut).TransmitStatus(SampleClock(), a > b ? a : b);
    }
    virtual void ProcessSamples(int32_t offset, int32_t frames) {
        stretches.push_back({offset, frames, SampleClock()});
        bool silent = true;
        for (int32_t k = offset; k < offset + frames; ++k) {
            m_out[k] = m_in[k] + m_aux[k];
            silent = silent && m_in[k] == 0.0f;
        }
        if (silent) CallHost(kHostIdle);
    }

    std::vector<Update> updates;
    std::vector<Stretch> stretches;
    std::vector<bool> connected_at_open;

private:
    float* m_in = nullptr;
    float* m_out = nullptr;
    int16_t m_choice = 0;
    float* m_aux = nullptr;
};
