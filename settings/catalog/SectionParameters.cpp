#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"

namespace zunor
{
void appendPerformanceParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendSourceEndAndPulsePatternParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendMotionMatrixParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendSharedSpaceParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendStereoFinishingParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}
} // namespace zunor
