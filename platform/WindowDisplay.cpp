#include "platform/WindowDisplay.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
 // The framework's own X11 declarations: its window system and the display it holds.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

namespace zunor::platform
{
bool hasWindowDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework opens the display when its window system is first made
    // and goes on without one, leaving every later window to fail.
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
   #else
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
   #endif
}
} // namespace zunor::platform
