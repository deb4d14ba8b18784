# Cloud configuration: build settings. The defaults point at the local stand-in of the service
# (tools/fake-cloud) on a fixed loopback port, so a plain build works end to end on one machine.
# A release for the real service sets all of these, for example:
#   -DVELMORA_PROJECT_ID=<project> -DVELMORA_FUNCTIONS_BASE_URL=https://<region>-<project>.cloudfunctions.net/
#   -DVELMORA_IDENTITY_SIGN_IN_HOST=identitytoolkit.googleapis.com
#   -DVELMORA_IDENTITY_TOKEN_HOST=securetoken.googleapis.com -DVELMORA_WEB_API_KEY=<key>
# Addresses use https; plain http is accepted only for loopback hosts (the stand-in).
set(VELMORA_FAKE_CLOUD_PORT "47615" CACHE STRING "Loopback port of the local stand-in")
set(VELMORA_PROJECT_ID "velmora-debug" CACHE STRING "Cloud project identifier")
set(VELMORA_FUNCTIONS_BASE_URL "http://127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}/functions/"
    CACHE STRING "Base URL of the callable functions, ending in /")
set(VELMORA_IDENTITY_SIGN_IN_HOST "127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}"
    CACHE STRING "Identity service host of the custom-token sign-in (path /v1/accounts:signInWithCustomToken)")
set(VELMORA_IDENTITY_TOKEN_HOST "127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}"
    CACHE STRING "Identity service host of the refresh-token exchange (path /v1/token)")
set(VELMORA_WEB_API_KEY "AIzaLocalStandInKeyForVelmoraDebug00000" CACHE STRING "Identity service API key (39 characters)")
set(VELMORA_WEBSITE_URL "https://velmora.example" CACHE STRING "Maker's web site")

configure_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraBuildConfig.h.in
               ${CMAKE_BINARY_DIR}/generated/VelmoraBuildConfig.h @ONLY)
