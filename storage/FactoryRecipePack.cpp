#include "storage/FactoryRecipePack.h"

namespace zunor
{
void loadFactoryRecipePack (FactoryRecipePack& pack, const juce::File& folder, bool shepard)
{
    // No catalogue reader is part of this build, so every pack is unavailable.
    pack.kind = shepard ? 1 : 0;
    pack.root = folder;
    pack.entries.clear();
    pack.status = juce::Result::fail ("Factory recipes are not included in this build.");
}
} // namespace zunor
