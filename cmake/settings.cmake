# Build settings: the editions and the hosts. The platform's real hosts are set by the
# release build; the defaults are placeholders under the reserved .example domain.
set(KIVO_EDITIONS "review;vimra;pdf" CACHE STRING "Editions whose programs are built: review, vimra, pdf (a ;-list)")
set(KIVO_PLATFORM_HOST "kivo.example" CACHE STRING "Host of the platform's web origin")
set(KIVO_PREVIEW_HOST "kivo-preview.example" CACHE STRING "Host of the platform's preview deployment")
set(KIVO_DATABASE_HOST "kivo-data.example" CACHE STRING "Parent domain of the hosted-database service")
set(KIVO_MICROSOFT_LOGIN_HOST "login.microsoftonline.com" CACHE STRING "Microsoft's sign-in host")
set(KIVO_GOOGLE_ACCOUNTS_HOST "accounts.google.com" CACHE STRING "Google's accounts host")
set(KIVO_UPDATER_PUBKEY "" CACHE STRING "Updater public key (base64 of the minisign public-key file)")
set(KIVO_PACKAGE "" CACHE STRING "What the release is packaged as: deb, user (the per-user installer) or empty")
set_property(CACHE KIVO_PACKAGE PROPERTY STRINGS "" deb user)

set(KIVO_VERSION ${PROJECT_VERSION})
# The next patch release, which the self-update tests install over this one.
math(EXPR kivo_next_patch "${PROJECT_VERSION_PATCH} + 1")
set(KIVO_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${kivo_next_patch})
set(KIVO_PLATFORM_ORIGIN "https://${KIVO_PLATFORM_HOST}")

foreach(edition ${KIVO_EDITIONS})
  if(NOT edition MATCHES "^(review|vimra|pdf)$")
    message(FATAL_ERROR "KIVO_EDITIONS holds ${edition}: editions are review, vimra and pdf")
  endif()
endforeach()

# A distribution package is updated by the package manager, so its build never offers an
# update; the per-user installer's build updates itself and needs the key.
if(KIVO_PACKAGE STREQUAL "deb" AND NOT KIVO_UPDATER_PUBKEY STREQUAL "")
  message(FATAL_ERROR "A build for the .deb package carries no update key: leave KIVO_UPDATER_PUBKEY empty")
elseif(KIVO_PACKAGE STREQUAL "user" AND KIVO_UPDATER_PUBKEY STREQUAL "")
  message(FATAL_ERROR "The per-user installer's build needs the update key: set KIVO_UPDATER_PUBKEY")
elseif(NOT KIVO_PACKAGE MATCHES "^(deb|user|)$")
  message(FATAL_ERROR "KIVO_PACKAGE must be deb, user or empty")
endif()

# kivo_edition(EDITION): the edition's product name, identifier and program name as
# KIVO_<EDITION>_PRODUCT_NAME, _IDENTIFIER and _EXECUTABLE in the caller's scope.
function(kivo_edition edition)
  string(TOUPPER ${edition} key)
  if(edition STREQUAL "review")
    set(name "Kivo Review")
  elseif(edition STREQUAL "vimra")
    set(name "Kivo Vimra")
  elseif(edition STREQUAL "pdf")
    set(name "Kivo PDF")
  else()
    message(FATAL_ERROR "no edition ${edition}")
  endif()
  set(KIVO_${key}_PRODUCT_NAME "${name}" PARENT_SCOPE)
  set(KIVO_${key}_IDENTIFIER "com.tarvex.kivo${edition}" PARENT_SCOPE)
  set(KIVO_${key}_EXECUTABLE "kivo-${edition}" PARENT_SCOPE)
endfunction()

# The tests are written against the Review edition's program.
set(KIVO_EXECUTABLE kivo-review)
