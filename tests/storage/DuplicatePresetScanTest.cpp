/*
 * Exercises the duplicate scan on real files in a scratch library: how it groups identical
 * presets, what it refuses up front and how it stops midway. Each test writes presets from seeded
 * random bytes, passes their paths in a chosen order and inspects the report and progress values.
 * The stopping tests act from inside the progress callback, which lets them cancel or alter a file
 * at a known point of the scan.
 */
#include "storage/LibraryOrganisation.h"

#include "storage/PresetLibraryFixtures.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace
{
using namespace zunor::librarytest;
using Report = zunor::LibraryOrganisation::DuplicateReport;

// Eight different refusals share this sentence, so the case label is what tells a failing row
// apart.
const juce::String notInLibrary = "Duplicate scan requires readable presets directly inside this library.";
const juce::String cancelledScan = "Duplicate scan cancelled; no files were changed.";

// Lower-case hex without separators, 64 characters for the 32-byte hash, to match the form of the
// report's digests.
juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (hash, static_cast<const unsigned char*> (bytes.getData()), bytes.getSize());
    return juce::String::toHexString (hash, sizeof (hash), 0);
}

class DuplicatePresetScanTest : public testing::Test
{
protected:
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        return writeBytes (folder.getChildFile (name), bytes);
    }

    // Preset bytes that differ by their seed, `size` long.
    static juce::MemoryBlock content (int seed, std::size_t size = 1000)
    {
        // The same seed and size give the same bytes, so calling this twice makes true duplicates.
        juce::MemoryBlock bytes (size);
        juce::Random random (seed);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        return bytes;
    }

    // Members are initialised in this order: the folder is created from the roots and the
    // organisation is built on the folder, so these lines cannot be swapped.
    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
    zunor::LibraryOrganisation organisation { folder };
    Report report;
};

TEST_F (DuplicatePresetScanTest, GroupsIdenticalFilesInDigestOrderWithTheirKeysInTheOrderGiven)
{
    const auto a = content (1), b = content (2, 2000);
    // The A files are given as 3, 1, 2 and mixed with the others, so neither sorting by name nor
    // grouping only neighbours would give the expected keys.
    const std::vector<juce::File> files { write ("A3.zunor", a), write ("B1.zunor", b), write ("A1.zunor", a),
                                          write ("Other.zunor", content (3)), write ("B2.zunor", b), write ("A2.zunor", a) };

    std::vector<float> steps;
    ASSERT_TRUE (organisation.findDuplicates (files, report, nullptr, [&] (float p) { steps.push_back (p); }).wasOk());

    ASSERT_EQ (report.groups.size(), 2u);
    // Groups follow their digests, not the input, so the test works out which comes first. For hex
    // of equal length, text order is the same as byte order.
    const auto aFirst = sha256Of (a) < sha256Of (b);
    const auto& groupA = report.groups[aFirst ? 0 : 1];
    const auto& groupB = report.groups[aFirst ? 1 : 0];

    EXPECT_EQ (groupA.digest, sha256Of (a));
    EXPECT_EQ (groupA.bytesPerFile, 1000);
    EXPECT_EQ (groupA.keys.joinIntoString ("|"), "user:A3.zunor|user:A1.zunor|user:A2.zunor");
    EXPECT_EQ (groupB.keys.joinIntoString ("|"), "user:B1.zunor|user:B2.zunor");
    EXPECT_EQ (report.checkedFiles, 6);
    // Files without a duplicate count as well: 3 * 1000 + 2 * 2000 + 1000 = 8000.
    EXPECT_EQ (report.checkedBytes, 8000);
    EXPECT_FALSE (report.cancelled);

    ASSERT_FALSE (steps.empty());
    EXPECT_EQ (steps.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (steps.begin(), steps.end()));

    const auto json = report.toVar();
    // Compares the text of the first group, which fixes the property order as well as the values.
    EXPECT_EQ (juce::JSON::toString (json["groups"][0], true),
               "{\"digest\": \"" + report.groups[0].digest + "\", \"bytesPerFile\": " + juce::String (report.groups[0].bytesPerFile)
                   + ", \"keys\": [\"" + report.groups[0].keys.joinIntoString ("\", \"") + "\"]}");
    EXPECT_EQ (static_cast<int> (json["checkedFiles"]), 6);
    EXPECT_EQ (json["comparison"].toString(), "exactBytes");
    EXPECT_EQ (static_cast<int> (json["filesRemoved"]), 0);
    EXPECT_FALSE (static_cast<bool> (json["cancelled"]));

    // Every file is still there as it was.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST_F (DuplicatePresetScanTest, NothingDuplicatedOrNothingGivenGivesNoGroups)
{
    const std::vector<juce::File> distinct { write ("One.zunor", content (1)), write ("Two.zunor", content (2)) };
    ASSERT_TRUE (organisation.findDuplicates (distinct, report, nullptr, {}).wasOk());
    EXPECT_TRUE (report.groups.empty());
    // With no groups the JSON must still hold an array, not a null value.
    EXPECT_TRUE (report.toVar()["groups"].isArray());
    EXPECT_EQ (report.checkedFiles, 2);

    std::vector<float> steps;
    ASSERT_TRUE (organisation.findDuplicates ({}, report, nullptr, [&] (float p) { steps.push_back (p); }).wasOk());
    // The same report held 2 from the scan before, so 0 shows that each scan starts it afresh. An
    // empty selection still reports completion, once.
    EXPECT_EQ (report.checkedFiles, 0);
    EXPECT_EQ (steps, std::vector<float> { 1.0f });
}

TEST_F (DuplicatePresetScanTest, EveryFileIsCheckedBeforeAnyIsRead)
{
    const auto good = write ("Good.zunor", content (1));
    const auto sub = roots.folder ("Library/Sub");
    const auto elsewhere = roots.folder ("Elsewhere");
    const auto linked = folder.getChildFile ("Linked.zunor");
    // The link points at a valid preset and lies in the library itself, so being a link is the
    // only ground for refusal.
    ASSERT_TRUE (good.createSymbolicLink (linked, true));

    struct Case
    {
        const char* what;
        std::vector<juce::File> files;
        juce::String failure;
    };

    // Several rows put a good preset first. If checking and reading were interleaved, that file
    // would be counted and progress reported before the bad one was reached.
    const Case cases[] {
        { "in a sub-folder", { good, writeBytes (sub.getChildFile ("Deep.zunor"), content (1)) }, notInLibrary },
        { "outside the library", { writeBytes (elsewhere.getChildFile ("Far.zunor"), content (1)) }, notInLibrary },
        { "empty", { good, write ("Empty.zunor", {}) }, notInLibrary },
        { "a colon in its name", { write ("a:b.zunor", content (1)) }, notInLibrary },
        { "not a preset name", { write ("Good.wav", content (1)) }, notInLibrary },
        { "a link", { linked }, notInLibrary },
        { "missing", { folder.getChildFile ("Missing.zunor") }, notInLibrary },
        { "the folder itself", { folder }, notInLibrary },
        { "one file twice", { good, write ("Other.zunor", content (2)), good }, "A preset was selected more than once." },
    };

    for (const auto& c : cases)
    {
        int calls = 0;
        EXPECT_EQ (organisation.findDuplicates (c.files, report, nullptr, [&] (float) { ++calls; }).getErrorMessage(), c.failure)
            << c.what;
        EXPECT_EQ (report.checkedFiles, 0) << c.what;
        EXPECT_EQ (calls, 0) << c.what;
    }

    // 1,001 files are refused at once, before even their names are looked at.
    const std::vector<juce::File> tooMany (1001, folder.getChildFile ("Missing.zunor"));
    // One missing path repeated would also fail as unreadable or as selected twice, so getting
    // this sentence shows that the count is tested first.
    EXPECT_EQ (organisation.findDuplicates (tooMany, report, nullptr, {}).getErrorMessage(),
               "Duplicate scan exceeds the 1,000-preset limit.");
}

TEST_F (DuplicatePresetScanTest, ACancelDuringTheSecondFileStopsWithTheFirstCounted)
{
    // Three equal files put the file boundaries at one third and two thirds of the progress.
    const auto same = content (1, 300000);
    const std::vector<juce::File> files { write ("One.zunor", same), write ("Two.zunor", same), write ("Three.zunor", same) };

    std::atomic<bool> cancel { false };
    const auto result = organisation.findDuplicates (files, report, &cancel, [&] (float p)
    {
        // 0.4 lies between 0.33 and 0.67, inside the second file. This needs progress reports
        // within a file: with one report per file, the flag would go up only after the second was
        // finished.
        if (p > 0.4f)
            cancel = true;
    });

    EXPECT_EQ (result.getErrorMessage(), cancelledScan);
    EXPECT_TRUE (report.cancelled);
    EXPECT_EQ (report.checkedFiles, 1);
    // The part of the second file already read is not counted, and no group is formed from an
    // unfinished scan.
    EXPECT_EQ (report.checkedBytes, 300000);
    EXPECT_TRUE (report.groups.empty());
    EXPECT_TRUE (static_cast<bool> (report.toVar()["cancelled"]));

    // Raised before the scan, it stops before the first file.
    EXPECT_EQ (organisation.findDuplicates (files, report, &cancel, {}).getErrorMessage(), cancelledScan);
    EXPECT_EQ (report.checkedFiles, 0);
}

TEST_F (DuplicatePresetScanTest, AFileChangedWhileItIsReadStopsTheScan)
{
    const auto same = content (1, 300000);
    const std::vector<juce::File> files { write ("One.zunor", same), write ("Two.zunor", same) };

    // Touched while the second file is hashed: the time moves, the bytes do not.
    const auto result = organisation.findDuplicates (files, report, nullptr, [&] (float p)
    {
        // With two equal files the second spans 0.5 to 1.0, so 0.6 falls inside it. The upper
        // bound keeps the final report from touching the file once the scan is done.
        if (p > 0.6f && p < 1.0f)
            files[1].setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));
    });

    EXPECT_EQ (result.getErrorMessage(), "A preset changed during the scan; retry after saving finishes.");
    // The first file stays counted, and the stop is reported as a failure of its own, not as a
    // cancel.
    EXPECT_EQ (report.checkedFiles, 1);
    EXPECT_FALSE (report.cancelled);
    EXPECT_TRUE (report.groups.empty());
}
} // namespace
