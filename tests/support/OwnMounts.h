#pragma once

#include <juce_core/juce_core.h>

namespace TestSupport
{
// For a test that mounts a small tmpfs and was refused (only root may mount): runs this same test
// again in a child process inside a user and mount namespace of its own, where the user counts as
// root for mounts of its own (as most kernels allow), and makes that run's result this test's.
// True when it ran there (its failures are reported here); false, with the reason in `whyNot`,
// when this process is that child already or no such namespace may be made here (the machine allows
// none, or this runs in a chroot, where the kernel refuses one): the caller skips then.
bool ranWithOwnMounts (juce::String& whyNot);
} // namespace TestSupport
