# Writes the desktop entry at install time, when the prefix is known (`cmake --install ... --prefix`).
# Set by the install rules in src/main: VOSTEL_ENTRY_ID, _NAME, _COMMENT, _BIN and _DIR (relative to
# the prefix).
set(bin "${CMAKE_INSTALL_PREFIX}/${VOSTEL_ENTRY_BIN}")
# Exec's quoting: the path in double quotes, with backslash, double quote, backtick and dollar escaped,
# and every backslash doubled once more by the entry's string escaping.
string(REPLACE "\\" "\\\\\\\\" exec "${bin}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VOSTEL_ENTRY_DIR}/${VOSTEL_ENTRY_ID}.desktop")
message(STATUS "Installing: ${entry}")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Version=1.0
Name=${VOSTEL_ENTRY_NAME}
Comment=${VOSTEL_ENTRY_COMMENT}
Exec=\"${exec}\"
Icon=${VOSTEL_ENTRY_ID}
Categories=Game;Network;
Terminal=false
StartupNotify=false
")
