# The maker's service addresses and keys, supplied when a release is built.
# The placeholders keep every other build away from the real services; a
# release build refuses to configure while any of them is still in place.

set(ORVANE_PLACEHOLDER_API_BASE "https://api.orvane.invalid")
set(ORVANE_PLACEHOLDER_AUTH_BASE "https://auth.orvane.invalid")
set(ORVANE_PLACEHOLDER_AUTH_ANON_KEY "placeholder.anon.key")
# The update key is the base64 of a minisign public key file (152 characters).
set(ORVANE_PLACEHOLDER_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=")
set(ORVANE_PLACEHOLDER_UPDATE_FEED_BASE "https://releases.orvane.invalid/releases")

set(ORVANE_API_BASE "${ORVANE_PLACEHOLDER_API_BASE}" CACHE STRING "Base address of the web service")
set(ORVANE_AUTH_BASE "${ORVANE_PLACEHOLDER_AUTH_BASE}" CACHE STRING "Base address of the authentication service")
set(ORVANE_AUTH_ANON_KEY "${ORVANE_PLACEHOLDER_AUTH_ANON_KEY}" CACHE STRING
  "Public anon key of the authentication service")
set(ORVANE_UPDATE_PUBKEY "${ORVANE_PLACEHOLDER_UPDATE_PUBKEY}" CACHE STRING
  "Update-signature public key (base64 of a minisign public key file)")
set(ORVANE_UPDATE_FEED_BASE "${ORVANE_PLACEHOLDER_UPDATE_FEED_BASE}" CACHE STRING
  "Base address of the release feed (its path ends in /releases)")
set(ORVANE_DEV_API_HOST "dev-api.orvane.invalid" CACHE STRING "Host name of the development web service")

# A cache that still holds the bare key line of the earlier placeholder takes the whole-file one.
if(ORVANE_UPDATE_PUBKEY STREQUAL "RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
  set(ORVANE_UPDATE_PUBKEY "${ORVANE_PLACEHOLDER_UPDATE_PUBKEY}" CACHE STRING
    "Update-signature public key (base64 of a minisign public key file)" FORCE)
endif()

option(ORVANE_RELEASE "A release build: every built-in address and key must be the maker's" OFF)

if(ORVANE_RELEASE)
  set(still_placeholder "")
  foreach(name API_BASE AUTH_BASE AUTH_ANON_KEY UPDATE_PUBKEY UPDATE_FEED_BASE)
    if("${ORVANE_${name}}" STREQUAL "" OR "${ORVANE_${name}}" STREQUAL "${ORVANE_PLACEHOLDER_${name}}")
      list(APPEND still_placeholder "ORVANE_${name}")
    endif()
  endforeach()
  if(still_placeholder)
    list(JOIN still_placeholder ", " named)
    message(FATAL_ERROR "A release build needs the real built-in values; still a placeholder: ${named}")
  endif()
endif()

string(LENGTH "${ORVANE_UPDATE_PUBKEY}" ov_pubkey_length)
if(NOT ov_pubkey_length EQUAL 152)
  message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY must be the base64 of a minisign public key file (152 characters)")
endif()
