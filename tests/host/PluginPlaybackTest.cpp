#include "HostedBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace zunor::test;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int renderWaitMs = 60000;
constexpr int blocksPerAttempt = 32; // about a third of a second of audio
constexpr float audiblePeak = 0.001f; // -60 dBFS

using HostedPlayback = HostedInstanceTest;

TEST_F (HostedPlayback, NoteSixtyPlaysTheRenderedSound)
{
    instance->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    bool allFinite = true;

    const auto play = [&] (const juce::MidiMessage* event)
    {
        midi.clear();

        if (event != nullptr)
            midi.addEvent (*event, 0);

        buffer.clear();
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < blockSize; ++i)
            {
                allFinite = allFinite && std::isfinite (samples[i]);
                peak = std::max (peak, std::abs (samples[i]));
            }
        }
    };

    const auto noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    const auto noteOff = juce::MidiMessage::noteOff (1, 60);

    // The first sound renders on the plug-in's worker after construction: a
    // note that arrives before it may find nothing to play, so the note is
    // struck again until the render is there or the wait runs out.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + renderWaitMs;

    while (peak < audiblePeak && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        play (&noteOn);

        for (int block = 1; block < blocksPerAttempt && peak < audiblePeak; ++block)
            play (nullptr);

        play (&noteOff);
        pumpMessages (100);
    }

    instance->releaseResources();

    EXPECT_TRUE (allFinite);
    EXPECT_GE (peak, audiblePeak) << "note 60 stayed silent for " << renderWaitMs / 1000 << " s";
}
} // namespace
