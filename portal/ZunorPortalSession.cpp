#include "portal/ZunorPortalSession.h"

ZunorPortalSession::ZunorPortalSession (ZunorAudioProcessor& processorToUse)
    : workflow (processorToUse)
{
}

ZunorPortalSession::~ZunorPortalSession() = default;
