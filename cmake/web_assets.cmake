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
# through playwright-core) as the ctest `browser_web_<name>`, label e2e, run against the QR script
# that <qr target> makes; one ctest a file keeps each within its own time limit. ctest does not
# build: that script must be built by the normal build, which it is once the web folder embeds it.
#
# With AGENT, tests/browser/real_agent.test.mjs runs apart as the ctest `browser_real_agent`
# (label e2e): the built agent and Chromium together inside a network namespace of their own,
# where the agent finds the private LAN address it needs. Its screenshots go to
# <build dir>/browser-shots.
function(zuvo_browser_tests qr_target)
  cmake_parse_arguments(ARG "" "AGENT" "" ${ARGN})
  get_target_property(qr_js ${qr_target} ZUVO_OUTPUT)
  set(real_agent_test ${PROJECT_SOURCE_DIR}/tests/browser/real_agent.test.mjs)
  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/browser/*.test.mjs)
  list(REMOVE_ITEM tests ${real_agent_test})
  foreach(test ${tests})
    get_filename_component(name ${test} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" name ${name})
    add_test(NAME browser_web_${name} COMMAND ${ZUVO_NODE} --test ${test} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(browser_web_${name} PROPERTIES LABELS e2e TIMEOUT 420 ENVIRONMENT "ZUVO_QR_JS=${qr_js}")
  endforeach()
  if(ARG_AGENT)
    add_test(NAME browser_real_agent
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/netns-run.sh ${ZUVO_NODE} --test ${real_agent_test}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(browser_real_agent PROPERTIES LABELS e2e TIMEOUT 420 ENVIRONMENT
      "ZUVO_AGENT=$<TARGET_FILE:${ARG_AGENT}>;ZUVO_SHOTS=${CMAKE_BINARY_DIR}/browser-shots")
  endif()
endfunction()
