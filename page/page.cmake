# The window's page: page/index.html holds the markup with one marker line where the script goes;
# the script is page/script/*.js, one file per concern, joined in the order below into one inline
# script of the served index.html (one shared scope, as if written in one file). The joined page and
# its style sheet are written to <build>/page/ when the build is configured; a change to any of these
# files configures again. The program's page table and the page tests read them from there.
set(VOSTEL_PAGE_SCRIPTS
  interface.js       # the shell's page interface, taken first
  constants.js       # build-time addresses, storage keys, timings and tables
  state.js           # shared page state and small DOM helpers
  views.js           # views and the sign-in flow
  polling.js         # client polling and the phase machine
  relay_feed.js      # account link and relay feeding
  session_code.js    # session code and watch link
  banner.js          # champion banner, builds and enemy board
  sync_schedule.js   # background sync schedule and replay consent
  settings_panel.js  # settings panel
  window_modes.js    # title bar, maximized live view, overlay, hotkey, opening with League
  update.js          # self-update flow
  theme.js           # theme, scale and the live pane's room
  startup.js         # start-up, in order (runs last: everything above is declared by then)
)

set(VOSTEL_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(VOSTEL_PAGE_HTML ${VOSTEL_PAGE_DIR}/index.html)
set(VOSTEL_PAGE_CSS ${VOSTEL_PAGE_DIR}/style.css)

function(vostel_join_page)
  set(src ${CMAKE_SOURCE_DIR}/page)
  file(READ ${src}/index.html markup)
  set(marker "<!-- @PAGE_SCRIPT@ -->")
  string(FIND "${markup}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page/index.html has no ${marker} line")
  endif()
  set(script "<script>\n")
  set(deps ${src}/index.html ${src}/style.css)
  foreach(name ${VOSTEL_PAGE_SCRIPTS})
    file(READ ${src}/script/${name} text)
    # The joined script is inline markup: a closing tag inside it would end the script early.
    string(TOLOWER "${text}" lower)
    string(FIND "${lower}" "</script" closing)
    if(NOT closing EQUAL -1)
      message(FATAL_ERROR "page/script/${name} contains a closing script tag")
    endif()
    string(APPEND script "// ==== ${name}\n${text}")
    list(APPEND deps ${src}/script/${name})
  endforeach()
  string(APPEND script "</script>")
  file(GLOB present RELATIVE ${src}/script ${src}/script/*.js)
  foreach(name ${present})
    if(NOT name IN_LIST VOSTEL_PAGE_SCRIPTS)
      message(FATAL_ERROR "page/script/${name} is not in VOSTEL_PAGE_SCRIPTS (page/page.cmake)")
    endif()
  endforeach()
  string(REPLACE "${marker}" "${script}" joined "${markup}")
  file(WRITE ${VOSTEL_PAGE_DIR}/index.html.new "${joined}")
  configure_file(${VOSTEL_PAGE_DIR}/index.html.new ${VOSTEL_PAGE_HTML} COPYONLY)
  configure_file(${src}/style.css ${VOSTEL_PAGE_CSS} COPYONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps} ${src}/script)
endfunction()
vostel_join_page()
