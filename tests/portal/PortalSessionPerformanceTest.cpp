#include "portal/PerformanceTestFixture.h"
#include "portal/ZunorPortalSession.h"

namespace zunor::performancetest
{
using PortalSessionPerformanceTest = PerformanceTest;

// The session hands the performance commands to its own object and carries
// that object's state in the state document.
TEST_F (PortalSessionPerformanceTest, RoutesPerformanceCommandsAndCarriesTheirState)
{
    auto& session = processor.getPortalSession();

    const auto answer = session.handleCommand (parsed (R"({"command": "performance.macro", "id": 9, "workspace": 0, "macro": 1, "value": 0.5})"));
    EXPECT_EQ (answer["message"].toString(), applied);
    EXPECT_EQ (static_cast<int> (answer["id"]), 9);
    EXPECT_FLOAT_EQ (processor.getRenderSettings().performance.macros[1], 0.5f);

    const auto state = session.stateJson (false, 0);
    EXPECT_FLOAT_EQ (static_cast<float> (state["features"]["workspaces"][0]["performance"]["macros"][1]["value"]), 0.5f);
}
} // namespace zunor::performancetest
