#pragma once

#include "cloud/Model.h"

// Parsers of the cloud replies that more than one view reads.
namespace Library
{
// The "result" of "pluginListTracks".
Model::Project parseProjectWithTracks (const juce::var& reply);

// One element of the "comments" array of "pluginListComments". Answers nest at most
// maxReplyDepth levels below the comment; deeper answers are left out.
Model::Comment parseComment (const juce::var& comment);

constexpr int maxReplyDepth = 16;
} // namespace Library
