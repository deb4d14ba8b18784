#pragma once

#include "tools/fake-cloud/FakeCloud.h"

// A small world to sign in to and send bounces to when running the plug-in against the stand-in:
// one user, the artists the user may create projects for, projects the user owns (one with tracks,
// versions and comments, one without tracks), one the user is a member of, and one where the user is
// a Creative (versions go for approval).
class DemoSeed
{
public:
    static constexpr const char* uid = "demo-user";
    static constexpr const char* artistId = "demo-artist";
    static constexpr const char* projectId = "demo-project";
    static constexpr const char* reviewProjectId = "demo-review-project";
    static constexpr const char* trackId = "DemoTrack00000000001";

    static void apply (FakeCloud& cloud);
};
