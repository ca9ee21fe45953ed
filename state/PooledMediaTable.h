#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace zunor
{
// The media pool of the trees of one state: the binary value already made for
// a source's stored bytes, so the project tree, the comparison slots and the
// scene anchors written with one pool embed each block once. It belongs to one
// call chain and is never shared between threads; the blocks it names must
// outlive it, since a freed block's address may come back as another block.
using PooledMediaTable = std::map<const juce::MemoryBlock*, juce::var>;
} // namespace zunor
