# cmake -DPROGRAM=<file> -DNM=<nm> -P check_no_test_hooks.cmake: fails when the program holds
# anything of the test builds: their seams' symbols (hooks, test commands, test options, the
# headless back end) or the names of their settings and environment variables.
set(symbols "test_option|test_hooks|apply_test|test_pubkey|test_web_process|test_command|add_test_extras|add_plain|[Hh]eadless")
set(texts "KIVO_TEST_|kivo_test_|pack-manifest|pack-tick-ms|pack-stall-seconds|update-endpoint|update-pubkey|update-wait-ms|ai-start-timeout-ms|probe\\.html")

execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE nm_error)
if(NOT rc EQUAL 0 AND NOT nm_error MATCHES "no symbols")
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}: ${nm_error}")
endif()
string(REGEX MATCHALL "[^\n]*(${symbols})[^\n]*" found_symbols "${table}")
file(STRINGS ${PROGRAM} found_texts REGEX "${texts}")
if(found_symbols OR found_texts)
  list(JOIN found_symbols "\n  " found_symbols)
  list(JOIN found_texts "\n  " found_texts)
  message(FATAL_ERROR "${PROGRAM} holds test seams:\n  ${found_symbols}\n  ${found_texts}")
endif()
