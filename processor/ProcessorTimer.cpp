/*
 * Gives the timer an empty callback, so a tick changes nothing.
 */
#include "processor/ZunorAudioProcessor.h"

void ZunorAudioProcessor::timerCallback() {}
