# Cloud configuration: build settings. The defaults point at the local stand-in of the service
# (tools/fake-cloud) on a fixed loopback port, so a plain build works end to end on one machine.
# A release for the real service sets all of these.
set(VELMORA_FAKE_CLOUD_PORT "47615" CACHE STRING "Loopback port of the local stand-in")
set(VELMORA_PROJECT_ID "velmora-debug" CACHE STRING "Cloud project identifier")
set(VELMORA_FUNCTIONS_BASE_URL "http://127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}/functions/"
    CACHE STRING "Base URL of the callable functions")
set(VELMORA_IDENTITY_TOOLKIT_URL "http://127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}/identitytoolkit.googleapis.com"
    CACHE STRING "Identity service host (custom-token sign-in)")
set(VELMORA_SECURE_TOKEN_URL "http://127.0.0.1:${VELMORA_FAKE_CLOUD_PORT}/securetoken.googleapis.com"
    CACHE STRING "Identity service host (refresh-token exchange)")
set(VELMORA_WEB_API_KEY "AIzaLocalStandInKeyForVelmoraDebug00000" CACHE STRING "Identity service API key (39 characters)")
set(VELMORA_WEBSITE_URL "https://velmora.example" CACHE STRING "Maker's web site")

configure_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraBuildConfig.h.in
               ${CMAKE_BINARY_DIR}/generated/VelmoraBuildConfig.h @ONLY)
