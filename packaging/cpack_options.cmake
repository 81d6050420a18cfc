# CPack reads this for each generator it runs. A distribution package is updated by the
# package manager, so it must carry no update key; the per-user installer is what the
# self-update downloads, so its program must carry one. Test builds (whose programs take
# their key from the tests) make both kinds for the packaging tests.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  if(CPACK_KIVO_HAS_UPDATE_KEY)
    message(FATAL_ERROR "A .deb carries no update key: package a build without KIVO_UPDATER_PUBKEY")
  endif()
elseif(CPACK_GENERATOR STREQUAL "STGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  if(NOT CPACK_KIVO_HAS_UPDATE_KEY AND NOT CPACK_KIVO_TESTS)
    message(FATAL_ERROR "The per-user installer's program needs the update key: set KIVO_UPDATER_PUBKEY")
  endif()
endif()
