#include "portal/ZunorPortalSession.h"

ZunorPortalSession::ZunorPortalSession (ZunorAudioProcessor& processorToUse)
    : processor (processorToUse),
      workflow (processorToUse)
{
}

ZunorPortalSession::~ZunorPortalSession() = default;
