# Checks VOSTEL_UPDATE_PUBKEY and sets VOSTEL_UPDATE_PUBKEY_RESOLVED. Included by settings.cmake; also
# runs alone (cmake -DVOSTEL_UPDATE_PUBKEY=... -P config/update-key.cmake) for its test.
# The update key is the base64 of the two-line public-key file that minisign writes. Empty builds a
# program that answers every update check with "this build has no update key".
string(STRIP "${VOSTEL_UPDATE_PUBKEY}" VOSTEL_UPDATE_PUBKEY_RESOLVED)
if(NOT VOSTEL_UPDATE_PUBKEY_RESOLVED STREQUAL "")
  set(pubkey_error "VOSTEL_UPDATE_PUBKEY must be the base64 of a minisign public-key file (the one-line form of \
`base64 -w0 key.pub`), not '${VOSTEL_UPDATE_PUBKEY_RESOLVED}'")
  if(NOT VOSTEL_UPDATE_PUBKEY_RESOLVED MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${pubkey_error}")
  endif()
  set(pubkey_file ${CMAKE_BINARY_DIR}/update-pubkey.b64)
  file(WRITE ${pubkey_file} "${VOSTEL_UPDATE_PUBKEY_RESOLVED}")
  execute_process(COMMAND base64 -d INPUT_FILE ${pubkey_file} OUTPUT_VARIABLE pubkey_text
                  RESULT_VARIABLE pubkey_rc ERROR_QUIET)
  # A comment line, then "Ed" + key id + Ed25519 key: 42 bytes, 56 base64 characters starting "RW".
  if(NOT pubkey_rc EQUAL 0 OR NOT pubkey_text MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+\n?$")
    message(FATAL_ERROR "${pubkey_error}")
  endif()
  string(REGEX REPLACE "^[^\n]*\n([A-Za-z0-9+/]+)\n?$" "\\1" pubkey_line "${pubkey_text}")
  string(LENGTH "${pubkey_line}" pubkey_len)
  if(NOT pubkey_len EQUAL 56)
    message(FATAL_ERROR "${pubkey_error}")
  endif()
endif()
