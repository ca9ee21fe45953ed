#include "storage/FactoryRecipePack.h"

#include <gtest/gtest.h>

TEST (FactoryRecipePack, LoadingFailsWithNoEntriesAndReplacesAnEarlierPack)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("FactoryRecipes");

    for (const auto shepard : { false, true })
    {
        zunor::FactoryRecipePack pack;
        pack.entries.push_back ({ "kept-from-before", "Earlier entry" });

        zunor::loadFactoryRecipePack (pack, folder, shepard);

        EXPECT_TRUE (pack.status.failed());
        EXPECT_EQ (pack.status.getErrorMessage(), "Factory recipes are not included in this build.");
        EXPECT_TRUE (pack.entries.empty());
        EXPECT_EQ (pack.kind, shepard ? 1 : 0);
        EXPECT_EQ (pack.root, folder);
    }
}
