// The filter's control mappings: volts on the "Cut", "Q" and "Gain" inputs
// (a sample of 1.0 stands for se::kVoltsPerUnit volts) to design frequency,
// q or bandwidth, and gain. Each value is a float rounded once per step from
// double arithmetic, as in the section itself; the module calls these only
// when a control sample has changed. Standard library only.
//
// Every finite or infinite sample gives a finite result within the mapping's
// range; a not-a-number sample gives not-a-number (the module never maps one:
// such a sample is no change).
#pragma once

namespace sieve {

// x limited to [lo, hi] without a branch: (lo + hi + |x - lo| - |x - hi|) / 2,
// each difference and sum rounded to float: x or a neighbouring float inside
// the range, about the bound outside (Clip(0, 0.0001, 0.999) is 0.000099987).
// Where that arithmetic strays more than 2^-18 max(|lo|, |hi|) from the
// limited x (very large |x|, infinity), the limited x itself.
float Clip(float x, float lo, float hi);

// 1 V per octave with 5 V at 440 Hz: 440 * 2^(10 v - 5), limited to
// [20 Hz, rate]. 0 V gives 20 Hz, 10 V 14080 Hz; a "Cut" whose power
// overflows to infinity gives the rate. The designs limit the result again to
// half the rate.
float CutToFrequency(float v, float rate);
// The lowest frequency "Cut" maps to.
constexpr float kLowestCutHz = 20.0f;

// q or shelf slope: v limited to about [0.0001, 0.999] (0 to 10 V).
float MapQ(float v);

// Bandwidth in octaves: 2.5 V per octave, about 0.0004 to 3.996 (5 V gives 2).
float MapBandwidth(float v);

// Gain in decibels: 2 dB per volt, limited to [-120, 48] dB (-60 V to 24 V).
float MapGain(float v);

}  // namespace sieve
