#pragma once

#include "settings/AutomationCatalog.h"
#include "settings/PerformanceSettings.h"
#include "settings/RenderSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zunor
{
// The tone slots of a Vedazar scene as the bridge's 8 x 17 float table, and
// back (the timbre word is not written back). Neither allocates.
inline constexpr int toneSlotTableStride = 17;
using ToneSlotTable = std::array<float, static_cast<std::size_t> (layerSlotCount * toneSlotTableStride)>;

void toneSlotsToTable (const ShepardToneArray& tones, float* table) noexcept;
void tableToToneSlots (const float* table, ShepardToneArray& tones) noexcept;

class AutomationBlockWrites;

// What writing the host values into a block's copy of the settings did.
enum class BlockWrite
{
    unchanged, // the copy already held everything
    moved,     // only what moved since the last block was written again
    rewritten  // the copy was made afresh from its source
};

// Keeps the host parameters, learned MIDI controllers and the settings of
// both workspaces in step. The bridge holds one plain value per catalogue
// entry; host automation, controllers, expression and snapshot recalls write
// these values, and every block and render request they are written over a
// copy of the authored settings.
//
// Tone slots are passed as a table of 8 x 17 floats laid out as the Vedazar
// scene's tone slots: per slot the timbre word, then the sixteen tone values.
// The bridge reads and writes only the tone values (slot * 17 + field + 1).
//
// Everything that may run on the host's automation thread or the audio thread
// touches only atomics: it never locks or allocates, so captureSettings may
// be called with the processor's state mutex held.
class AutomationBridge final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit AutomationBridge (juce::AudioProcessorValueTreeState& parameters);
    ~AutomationBridge() override;

    AutomationBridge (const AutomationBridge&) = delete;
    AutomationBridge& operator= (const AutomationBridge&) = delete;

    // Called whenever a host or MIDI change reaches a parameter; any thread.
    // Set it before the bridge is shared between threads.
    void setChangeCallback (std::function<void()> callback);

    // Message thread (captureSettings also from job threads).
    // captureSettings sends every changed value to its host parameter; with
    // notifyHost it does so inside host change gestures, held open until
    // endAllGestures, and an armed learn takes the changed entry.
    void captureSettings (const RenderSettings& settings, int workspace, const float* toneSlots, bool notifyHost);
    void endAllGestures();
    void flushToHost();
    void readEffectiveValues (RenderSettings& out);
    void armLearn (const juce::String& id);
    void forgetMapping (const juce::String& id);
    void clearAllMappings();
    juce::String getLearnHelpText() const;
    juce::String getMappingLabel (const juce::String& id) const;
    juce::ValueTree writeMidiMap() const;
    bool readMidiMap (const juce::ValueTree& tree, bool apply);
    int indexOfParameter (const juce::String& id) const;

    // Any thread; only reads the bridge.
    void applyToSettings (RenderSettings& settings, int workspace, float* toneSlots);

    // Audio thread: leaves `settings` (and for Vedazar `toneSlots`) as
    // copying `source` (and the table of `sourceTones`) and applyToSettings
    // would, bit for bit. The bridge remembers what it wrote into each
    // workspace's block copy, so it writes again only what moved since the
    // last block, together with whatever that value's write depends on.
    // `sourceGeneration` must move whenever a new source is published, even
    // at an address used before. With `timesImposed` the caller has since
    // carried the copy's layer times over to another length, so a moved
    // length or layer time makes the copy afresh.
    BlockWrite writeBlockSettings (const RenderSettings& source, std::uint64_t sourceGeneration, int workspace,
                                   RenderSettings& settings, float* toneSlots, const ShepardToneArray* sourceTones,
                                   bool timesImposed) noexcept;

    // Audio thread: the block copy of `workspace` was written by someone
    // else; the next writeBlockSettings makes it afresh.
    void forgetBlockSettings (int workspace) noexcept;

    // Audio thread: publishes the effective values that the block writes
    // changed since this was last called (every value after a fresh copy or
    // a forgotten one); publishes nothing when nothing changed.
    void publishMovedEffectiveValues (const RenderSettings& zunor, const RenderSettings* shepard,
                                      const float* toneSlots) noexcept;

    // Audio thread.
    bool handleControlChange (int channel, int controller, int value);
    bool applyExpression (int workspace, int macroSlot, float value);
    bool applySnapshotRecall (int workspace, const PerformanceSettings& performance);
    void publishEffectiveValues (const RenderSettings& zunor, const RenderSettings* shepard, const float* toneSlots);

    // -1 not learning, -2 waiting for the next moved sound control, else the
    // catalogue index waiting for a controller. Editors cancel by storing -1.
    std::atomic<int> learnTarget { -1 };

    // The entry mapped most recently by MIDI learn, -1 when none; readers take
    // it with an exchange against -1.
    std::atomic<int> lastLearned { -1 };

    // Set when learning assigns, forgets or clears a mapping; the processor's
    // timer exchanges it with false and tells the host its state changed.
    std::atomic<bool> mappingChanged { false };

private:
    friend class AutomationBlockWrites;

    struct Entry
    {
        const AutomationSpec* spec = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        int workspace = 0;
        int layer = -1;
        int link = -1;       // entry whose value this one's edits reset to 0
        int layerField = -1; // macro destination kind of a layer field
        int macroRole = -1;  // 0..5 a macro, -2 the snapshot selector, -3 the performance switch
        int toneOffset = -1; // position in the tone-slot table
        int position = -1;   // in its workspace's entry list
    };

    static constexpr int workspaceCount = 2;
    static constexpr int performanceParameterCount = performanceMacroCount + 3 * performanceGroupCount;

    using LayerMasks = std::array<std::atomic<std::uint32_t>, performanceLayerCount>;

    void parameterValueChanged (int index, float newValue) override;
    void parameterGestureChanged (int index, bool starting) override;

    bool isEntry (int index) const noexcept;
    void valueChangedOutside (int index) noexcept;
    void notifyChange() const;
    void captureRouteMasks (const PerformanceSettings& performance, int workspace) noexcept;
    float cleanValue (int index, float value) const noexcept;

    // applyToSettings, also keeping each workspace entry's written value (in
    // workspace order) and the captured duration it wrote with.
    void writeAll (RenderSettings& settings, int workspace, float* toneSlots, float* written,
                   double* capturedUsed) const noexcept;
    // The zunor length and layer times once every value is written (starts
    // bounded, times carried from the captured length), or the Vedazar starts.
    static void settleLayerTimes (RenderSettings& settings, bool zunor, double duration, double captured) noexcept;
    void publishEntry (int index, const RenderSettings& settings, const float* tones) noexcept;

    // Moves after every change of a value, a manual mask or the captured
    // duration, once the change is stored.
    // Stores a value and marks its entry moved for the block writes.
    void storeValue (int index, float value) noexcept;
    void touch() noexcept { changeStamp.fetch_add (1, std::memory_order_acq_rel); }

    std::vector<Entry> entries;
    std::array<std::vector<int>, workspaceCount> workspaceEntries;
    int durationIndex = -1;
    int durationExtraIndex = -1;

    std::unique_ptr<std::atomic<float>[]> values;
    std::unique_ptr<std::atomic<float>[]> effectiveValues;
    std::unique_ptr<std::atomic<int>[]> mappingCodes;
    std::unique_ptr<std::atomic<bool>[]> dirty;
    std::unique_ptr<std::atomic<bool>[]> gestureOpen;

    std::atomic<std::uint64_t> changeStamp { 1 };
    std::array<std::unique_ptr<std::atomic<std::uint64_t>[]>, workspaceCount> movedBits; // per workspace position
    std::atomic<std::uint64_t> effectiveSequence { 0 };
    std::atomic<double> lastCapturedDuration { 8.0 };
    std::atomic<int> captureDepth { 0 };

    std::array<LayerMasks, workspaceCount> manualMasks {};
    std::array<std::atomic<bool>, workspaceCount> performanceOn {};
    std::array<std::array<LayerMasks, performanceMacroCount>, workspaceCount> routeMasks {};
    std::array<std::array<int, performanceMacroCount>, workspaceCount> macroParameterIndex {};
    std::array<std::array<int, performanceParameterCount>, workspaceCount> performanceParameterIndex {};

    std::function<void()> changeCallback;
    std::unique_ptr<AutomationBlockWrites> blockWrites;
};
} // namespace zunor
