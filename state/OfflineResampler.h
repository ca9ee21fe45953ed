#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zunor
{
// Converts finished audio from one sample rate to another with a 48-tap
// windowed sinc (2048 phases), for source previews and exports. The pass band
// ends at 0.94 of the lower of the two Nyquist frequencies, so nothing above
// the new Nyquist frequency folds back.
//
// The result has as many channels as the input and round (frames * output /
// input) frames (ties to even, at least one). Taps that fall outside the input
// read silence, or with `wrap` the input as a loop, so that a loop stays
// seamless. Rates within 0.01 Hz of each other give a plain copy, and so do
// rates that are not finite and above 0, which have no ratio to convert by.
// Any thread; allocates its table and the result on every call.
juce::AudioBuffer<float> resampleOffline (const juce::AudioBuffer<float>& input, double inputRate,
                                          double outputRate, bool wrap);
} // namespace zunor
