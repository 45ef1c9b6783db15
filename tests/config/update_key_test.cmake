# The update key setting: a minisign public key (as base64 of its file) or nothing is taken; anything
# else stops the configuration with a message that says what is expected.
#   cmake -DKEY_SCRIPT=<config/update-key.cmake> -DWORK=<folder> -P update_key_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND minisign -G -W -f -p ${WORK}/k.pub -s ${WORK}/k.key RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minisign could not make a key")
endif()
execute_process(COMMAND base64 -w0 ${WORK}/k.pub OUTPUT_VARIABLE good)
execute_process(COMMAND base64 -w0 ${WORK}/k.key OUTPUT_VARIABLE secret)
file(STRINGS ${WORK}/k.pub lines)
list(GET lines 1 key_line)
string(SUBSTRING "${good}" 0 100 truncated)

set(cases "good|${good}|ok" "empty||ok" "placeholder|placeholder-replaced-by-the-release-key|bad"
          "secret key file|${secret}|bad" "truncated|${truncated}|bad" "key line alone|${key_line}|bad")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  list(GET parts 2 want)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DVOSTEL_UPDATE_PUBKEY=${value}" -P ${KEY_SCRIPT}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(want STREQUAL "ok" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: refused: ${err}")
  endif()
  if(want STREQUAL "bad" AND (rc EQUAL 0 OR NOT err MATCHES "must be the base64 of a minisign public-key file"))
    message(FATAL_ERROR "${name}: not refused with the expected message (${rc}): ${err}")
  endif()
endforeach()
message(STATUS "update key cases: all as expected")
