// A module for testing the base layer: it describes one pin of every data
// type and records what the base does to it (stretches, pin updates, data
// events, deferred calls), so tests can compare against the expected order.
#pragma once

#include <cstdint>
#include <vector>

#include "se_sdk/se_module_base.h"

class ProbeModule : public SEModule_base {
public:
    // Pins: 0 Stream in, 1 Stream out, 2 List, 3 Bool, 4 Int, 5 type 1, 6 type 2.
    static constexpr int32_t kPinCount = 7;

    struct Stretch {
        int32_t offset, frames;
        uint32_t clock;
    };
    struct Update {
        int32_t pin;
        int32_t status_seen;  // GetStatus() during OnPinStatusChange
        uint32_t clock;
    };

    explicit ProbeModule(HostCallback callback) : SEModule_base(callback) {}

    // Set before open: how many pins DescribePin admits (at most kPinCount).
    static int32_t s_described;
    // Set before open: whether OnOpen chooses the recording process function.
    static bool s_choose_process;

    void OnOpen() override {
        if (s_choose_process) SetProcessFunction(&ProbeModule::Record);
        SEModule_base::OnOpen();
    }
    bool DescribePin(int32_t index, PinInfo& info) override {
        static const int32_t types[kPinCount] = {PinDataType::Stream, PinDataType::Stream, PinDataType::List,
                                                 PinDataType::Bool,   PinDataType::Int,    1, 2};
        void* variables[kPinCount] = {&m_in, &m_out, &m_list, &m_bool, &m_int, &m_other, &m_other};
        if (index < 0 || index >= s_described) return false;
        info.variable = variables[index];
        info.data_type = types[index];
        info.direction = index == 1 ? PinDirection::Out : PinDirection::In;
        info.name = "probe";
        return true;
    }
    void OnPinStatusChange(SEPin& pin) override {
        updates.push_back({pin.GetIndex(), pin.GetStatus(), SampleClock()});
        if (read_value_on_update) values_read.push_back(GetPin(0).GetValue());
    }
    void OnDataEvent(uint32_t time_stamp, int32_t value, int16_t value2) override {
        data_events.push_back({value, value2, static_cast<int32_t>(time_stamp)});
    }
    void Deferred() { deferred_at.push_back(SampleClock()); }
    virtual void Record(int32_t offset, int32_t frames) { stretches.push_back({offset, frames, SampleClock()}); }

    using SEModule_base::m_events;

    float* m_in = nullptr;
    float* m_out = nullptr;
    int16_t m_list = 0;
    unsigned char m_bool = 0;
    int32_t m_int = 0;
    int32_t m_other = 0;

    bool read_value_on_update = false;
    std::vector<Stretch> stretches;
    std::vector<Update> updates;
    std::vector<float> values_read;
    std::vector<std::vector<int32_t>> data_events;
    std::vector<uint32_t> deferred_at;
};
