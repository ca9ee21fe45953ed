#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"

namespace zunor
{
void appendLayerEffectTailParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendLayerSendParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendLayerResonatorParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendLinkedCycleParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendAirTypeParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}

void appendLayerTimeExtensionParameters (std::vector<AutomationSpec>&, const RenderSettings&)
{
    // filled by the section parameter tables
}
} // namespace zunor
