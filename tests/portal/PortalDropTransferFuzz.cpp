#include "portal/PortalDropTransfer.h"
#include "storage/ApplicationFolders.h"
#include "support/FuzzTarget.h"

#include <array>
#include <memory>
#include <optional>

// Any bytes as a sequence of page drop commands: begins with fitting and
// unfit names and sizes, chunks at right and wrong offsets with clean and
// damaged Base64 and stale tokens, finishes, cancels and unknown operations.
// Every answer is one envelope; a finished drop's staged file holds exactly
// the bytes sent; no staged folder outlives the transfer and record it
// belongs to.
namespace zunor::fuzz
{
namespace
{
struct Transfers
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile data, resources, staging;
    PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;

    Transfers()
    {
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        staging.getFile().createDirectory();
        saved = setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();
    }

    ~Transfers()
    {
        processor.reset();
        restorePathOverrides (saved);
    }

    int stagedFolders() const
    {
        return staging.getFile().getChildFile ("Zunorium Drops").getNumberOfChildFiles (juce::File::findDirectories);
    }
};

Transfers& transfers()
{
    return keptAcrossInputs<Transfers>();
}

// Reads the input a byte at a time; zeros once it runs out.
class Reader
{
public:
    Reader (const std::uint8_t* bytes, std::size_t count) : data (bytes), size (count) {}

    bool more() const { return position < size; }
    std::uint8_t next() { return position < size ? data[position++] : 0; }

private:
    const std::uint8_t* data;
    std::size_t size, position = 0;
};

juce::var payload (const char* command, const juce::String& token)
{
    auto* made = new juce::DynamicObject();
    made->setProperty ("command", command);
    made->setProperty ("id", 1);
    made->setProperty ("token", token);
    return juce::var (made);
}

void checkEnvelope (const juce::var& answer, const char* command)
{
    ZUNOR_FUZZ_EXPECT (answer["command"].toString() == command);
    ZUNOR_FUZZ_EXPECT (answer["ok"].isBool());
    ZUNOR_FUZZ_EXPECT (static_cast<bool> (answer["ok"]) || answer["message"].toString().isNotEmpty());
}

// What the transfer should hold, kept beside it.
struct Shadow
{
    juce::String token;
    std::int64_t expected = 0;
    juce::MemoryBlock sent;
};

void play (const std::uint8_t* bytes, std::size_t size)
{
    auto& shared = transfers();
    auto transfer = std::make_unique<PortalDropTransfer> (*shared.processor, shared.staging.getFile());
    std::optional<Shadow> shadow;
    Reader in (bytes, size);

    static const std::array<const char*, 6> names { "Take.wav", "take.AIFF", "a.flac", "no-extension", "dir/a.wav", "b.aif" };
    static const std::array<std::int64_t, 6> sizes { 15, 16, 100, 1000, 3000, 134217728 };

    for (int step = 0; step < 64 && in.more(); ++step)
    {
        const auto op = in.next() % 6;

        if (op == 0)
        {
            auto begin = payload ("drop.begin", {});
            auto* out = begin.getDynamicObject();
            out->setProperty ("name", names[in.next() % names.size()]);
            out->setProperty ("size", static_cast<juce::int64> (sizes[in.next() % sizes.size()]));
            out->setProperty ("workspace", in.next() % 3);
            out->setProperty ("layer", in.next() % 9);
            out->setProperty ("createLayer", (in.next() & 1) != 0);

            const auto answer = transfer->command (begin);
            checkEnvelope (answer, "drop.begin");

            if (static_cast<bool> (answer["ok"]))
            {
                ZUNOR_FUZZ_EXPECT (! shadow.has_value());
                shadow = Shadow { answer["data"]["token"].toString(), static_cast<juce::int64> (begin["size"]), {} };
                ZUNOR_FUZZ_EXPECT (shadow->token.length() == 32);
            }
        }
        else if (op == 1)
        {
            juce::MemoryBlock chunk (static_cast<std::size_t> (in.next()) * 8 + in.next() % 8);

            for (std::size_t i = 0; i < chunk.getSize(); ++i)
                chunk[i] = static_cast<char> (in.next());

            auto text = juce::Base64::toBase64 (chunk.getData(), chunk.getSize());
            const auto damage = in.next();

            // Now and then one character becomes one outside the alphabet, or
            // the text is cut short of a whole group.
            if ((damage & 0xc0) == 0xc0 && text.isNotEmpty())
            {
                static const juce::String outside ("-_ *!~.\n\t\"");
                const auto at = static_cast<int> (damage & 0x3f) % text.length();
                text = text.substring (0, at) + outside.substring (in.next() % outside.length()).substring (0, 1)
                       + text.substring (at + 1);
            }
            else if ((damage & 0xc0) == 0x80)
            {
                text = text.dropLastCharacters (1 + damage % 3);
            }

            const auto offsetSlip = static_cast<int> (in.next() % 5) - 2;
            const auto staleToken = (in.next() & 7) == 0;
            const auto received = shadow.has_value() ? static_cast<std::int64_t> (shadow->sent.getSize()) : 0;

            auto message = payload ("drop.chunk", staleToken || ! shadow.has_value() ? juce::String ("stale") : shadow->token);
            message.getDynamicObject()->setProperty ("offset", static_cast<juce::int64> (received + offsetSlip));
            message.getDynamicObject()->setProperty ("bytes", text);

            const auto answer = transfer->command (message);
            checkEnvelope (answer, "drop.chunk");

            if (staleToken || ! shadow.has_value())
            {
                ZUNOR_FUZZ_EXPECT (answer["message"].toString() == "This audio-drop transfer has expired.");
            }
            else if (static_cast<bool> (answer["ok"]))
            {
                // Only an intact chunk in order that fits is ever taken.
                ZUNOR_FUZZ_EXPECT (offsetSlip == 0 && (damage & 0x80) == 0);
                ZUNOR_FUZZ_EXPECT (received + static_cast<std::int64_t> (chunk.getSize()) <= shadow->expected);
                shadow->sent.append (chunk.getData(), chunk.getSize());
            }
            else
            {
                shadow.reset();
            }
        }
        else if (op == 2)
        {
            const auto answer = transfer->command (payload ("drop.finish", shadow.has_value() ? shadow->token : "none"));
            checkEnvelope (answer, "drop.finish");

            if (shadow.has_value())
            {
                const auto complete = static_cast<std::int64_t> (shadow->sent.getSize()) == shadow->expected;
                ZUNOR_FUZZ_EXPECT (static_cast<bool> (answer["ok"]) == complete);

                if (complete)
                {
                    ZUNOR_FUZZ_EXPECT (transfer->completed != nullptr);
                    juce::MemoryBlock staged;
                    ZUNOR_FUZZ_EXPECT (transfer->completed->file.loadFileAsData (staged));
                    ZUNOR_FUZZ_EXPECT (staged == shadow->sent);
                }

                shadow.reset();
            }
        }
        else if (op == 3)
        {
            const auto answer = transfer->command (payload ("drop.cancel", shadow.has_value() ? shadow->token : ""));
            checkEnvelope (answer, "drop.cancel");
            ZUNOR_FUZZ_EXPECT (static_cast<bool> (answer["ok"]) == shadow.has_value());
            shadow.reset();
        }
        else if (op == 4)
        {
            const auto answer = transfer->command (payload ("drop.seek", shadow.has_value() ? shadow->token : ""));
            checkEnvelope (answer, "drop.seek");
            ZUNOR_FUZZ_EXPECT (! static_cast<bool> (answer["ok"]));
        }
        else
        {
            transfer->completed.reset();
        }

        const auto holders = (shadow.has_value() ? 1 : 0) + (transfer->completed != nullptr ? 1 : 0);
        ZUNOR_FUZZ_EXPECT (shared.stagedFolders() == holders);
    }

    transfer.reset();
    ZUNOR_FUZZ_EXPECT (shared.stagedFolders() == 0);
}
} // namespace

std::vector<Input> seedInputs()
{
    const Input begin100 { 0, 0, 2, 0, 0, 0 };

    // A chunk of 8 * eights + rest pattern bytes, its damage byte (and the
    // replacement's index), and an in-order offset with the current token.
    const auto chunk = [] (std::uint8_t eights, std::uint8_t rest, std::vector<std::uint8_t> damage)
    {
        Input op { 1, eights, rest };

        for (int i = 0; i < eights * 8 + rest; ++i)
            op.push_back (static_cast<std::uint8_t> (i * 37 + 11));

        op.insert (op.end(), damage.begin(), damage.end());
        op.push_back (2);
        op.push_back (1);
        return op;
    };

    const auto joined = [] (std::initializer_list<Input> parts)
    {
        Input all;

        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());

        return all;
    };

    return {
        // 100 bytes in chunks of 40 and 60, finished and taken.
        joined ({ begin100, chunk (5, 0, { 0 }), chunk (7, 4, { 0 }), { 2, 5 } }),
        // A damaged character, then the expired token, a new begin, an unknown operation and a cancel.
        joined ({ begin100, chunk (2, 0, { 0xc3, 1 }), chunk (1, 0, { 0 }), begin100, { 4, 3 } }),
        // A text cut short, and a short finish.
        joined ({ begin100, chunk (2, 0, { 0x81 }), begin100, chunk (1, 0, { 0 }), { 2 } }),
        // Unfit names and sizes.
        { 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 5, 2, 0, 0 },
    };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::play (data, size);
    return 0;
}
