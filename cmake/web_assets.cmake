# Build steps of the web folder that need node: the QR script (assets/qr.js) is generated from
# the pinned npm package qrcode-terminal, which is installed with `npm ci` and never committed.

# zuvo_qr_script(<target> [OUTPUT <file>] [ALL])
#
# Adds the custom target <target> that makes the QR script, by default at
# ${CMAKE_BINARY_DIR}/web/assets/qr.js, and sets <target>_OUTPUT in the caller's scope to its
# path. `npm ci` runs first whenever node_modules is missing or older than package-lock.json.
# Whatever embeds the script should depend on the file (same directory) or on the target.
function(zuvo_qr_script target)
  cmake_parse_arguments(ARG "ALL" "OUTPUT" "" ${ARGN})
  if(NOT ARG_OUTPUT)
    set(ARG_OUTPUT ${CMAKE_BINARY_DIR}/web/assets/qr.js)
  endif()
  find_program(ZUVO_NODE node)
  find_program(ZUVO_NPM NAMES npm npm.cmd)
  if(NOT ZUVO_NODE OR NOT ZUVO_NPM)
    message(FATAL_ERROR "node and npm are needed to build the QR script (Debian: apt-get install nodejs npm)")
  endif()

  # npm ci rewrites node_modules/.package-lock.json; touching it afterwards makes it a reliable
  # stamp: missing when node_modules is, older than package-lock.json when that changed.
  set(root ${PROJECT_SOURCE_DIR})
  set(stamp ${root}/node_modules/.package-lock.json)
  if(NOT TARGET zuvo_npm_ci)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${ZUVO_NPM} ci --no-audit --no-fund
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${root}/package.json ${root}/package-lock.json
      WORKING_DIRECTORY ${root}
      COMMENT "Installing the pinned npm packages (npm ci)"
      VERBATIM)
    add_custom_target(zuvo_npm_ci DEPENDS ${stamp})
  endif()

  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${ZUVO_NODE} ${root}/scripts/build-qr.mjs ${ARG_OUTPUT}
    DEPENDS ${root}/scripts/build-qr.mjs ${stamp} zuvo_npm_ci
    WORKING_DIRECTORY ${root}
    COMMENT "Generating the QR script ${ARG_OUTPUT}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  else()
    add_custom_target(${target} DEPENDS ${ARG_OUTPUT})
  endif()
  set_target_properties(${target} PROPERTIES ZUVO_OUTPUT ${ARG_OUTPUT})
  set(${target}_OUTPUT ${ARG_OUTPUT} PARENT_SCOPE)
endfunction()

# zuvo_browser_tests(<qr target> [AGENT <agent target>])
#
# Registers each tests/browser/<name>.test.mjs (node's test runner driving Debian's Chromium
# through playwright-core) as the ctest `browser_web_<name>`, run against the QR script that
# <qr target> makes; one ctest a file keeps each within its own time limit. ctest does not build:
# that script must be built by the normal build, which it is once the web folder embeds it.
#
# With AGENT, the tests of the built agent in browsers run apart, each inside a network
# namespace of its own (where the agent finds the private LAN address it needs, and WebKit the
# mount namespace where it is made to trust the agent's CA), with their screenshots in
# <build dir>/browser-shots:
#   browser_real_agent        tests/browser/real_agent.test.mjs, in Chromium
#   browser_real_texts        tests/browser/real_texts.test.mjs, in Chromium: the "Textos" panel
#                             and Android's share sheet
#   browser_engine_<engine>   tests/browser/real_engines.test.mjs, one body in each of chromium,
#                             firefox and webkit (WebKitGTK's MiniBrowser, given the page probes
#                             by the GTK module zuvo_webkit_user_script)
#
# Every test here has the label browser: scripts/test.sh runs them once, in the dev build,
# and leaves them out under the sanitizers (ctest -LE browser), where the agent's own tests ask of
# it what the browsers would.
function(zuvo_browser_tests qr_target)
  cmake_parse_arguments(ARG "" "AGENT" "" ${ARGN})
  get_target_property(qr_js ${qr_target} ZUVO_OUTPUT)
  set(dir ${PROJECT_SOURCE_DIR}/tests/browser)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.test.mjs)
  list(REMOVE_ITEM tests ${dir}/real_agent.test.mjs ${dir}/real_texts.test.mjs ${dir}/real_engines.test.mjs)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" name ${name})
    add_test(NAME browser_web_${name} COMMAND ${ZUVO_NODE} --test ${test} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(browser_web_${name} PROPERTIES LABELS browser TIMEOUT 420 ENVIRONMENT "ZUVO_QR_JS=${qr_js}")
  endforeach()
  if(ARG_AGENT)
    set(netns ${PROJECT_SOURCE_DIR}/tests/support/netns-run.sh)
    set(shots ${CMAKE_BINARY_DIR}/browser-shots)
    foreach(name real_agent real_texts)
      add_test(NAME browser_${name}
               COMMAND ${netns} ${ZUVO_NODE} --test ${dir}/${name}.test.mjs
               WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(browser_${name} PROPERTIES LABELS browser TIMEOUT 420 ENVIRONMENT
        "ZUVO_AGENT=$<TARGET_FILE:${ARG_AGENT}>;ZUVO_SHOTS=${shots}")
    endforeach()

    add_library(zuvo_webkit_user_script MODULE ${dir}/engines/webkit_user_script.cpp)
    target_link_libraries(zuvo_webkit_user_script PRIVATE zuvo_warnings)
    # It is loaded into MiniBrowser, where no sanitizer runtime comes first.
    set_target_properties(zuvo_webkit_user_script PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
    foreach(engine chromium firefox webkit)
      add_test(NAME browser_engine_${engine}
               COMMAND ${netns} ${ZUVO_NODE} --test ${dir}/real_engines.test.mjs
               WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(browser_engine_${engine} PROPERTIES LABELS browser TIMEOUT 600 ENVIRONMENT
        "ZUVO_ENGINES=${engine};ZUVO_AGENT=$<TARGET_FILE:${ARG_AGENT}>;ZUVO_SHOTS=${shots};ZUVO_WEBKIT_USER_SCRIPT_MODULE=$<TARGET_FILE:zuvo_webkit_user_script>")
    endforeach()
  endif()
endfunction()
