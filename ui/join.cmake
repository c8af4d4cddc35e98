# Joins the page script's modules (ui/src/*.js) and its texts (ui/texts.json)
# into the one classic script the program serves as app.js. The modules share
# one scope, so the order below is the order of their top-level statements:
# a module's constants come before the modules that use them at load time,
# and start.js, which starts the page, comes last. A new module is added here.
#
#   cmake -DOUTPUT=path/to/app.js -P ui/join.cmake
#
# The output is rewritten only when it changes.
set(page_modules
  constants texts icons state dom format estimate announce draw result_view analysis
  spectrum dialogs player audition audition_controls result bridge flows files processing saving
  closing menu tooltip keyboard start)

if(NOT OUTPUT)
  message(FATAL_ERROR "join.cmake: set OUTPUT to the file to write")
endif()
set(ui_dir "${CMAKE_CURRENT_LIST_DIR}")

# A module missing from the list would be left out of the page without a word.
file(GLOB module_files RELATIVE "${ui_dir}/src" "${ui_dir}/src/*.js")
list(TRANSFORM module_files REPLACE "\\.js$" "")
foreach(module IN LISTS module_files)
  list(FIND page_modules "${module}" listed_at)
  if(listed_at EQUAL -1)
    message(FATAL_ERROR "join.cmake: ui/src/${module}.js is not in page_modules")
  endif()
endforeach()

file(READ "${ui_dir}/texts.json" texts)
string(STRIP "${texts}" texts)
set(script [=[/*
 * Klarvo Audio — the page script, joined from ui/src/*.js and ui/texts.json
 * by ui/join.cmake (edit those, not this file).
 *
 * One state record drives everything: an action changes `state`, then the
 * affected regions are redrawn from it. Only the audio player (source,
 * position, playing), the menu (open or closed) and the page's dialog (the
 * question on screen) keep state of their own.
 *
 * The native side is reached through the shell's bridge `window.klarvo`.
 * A classic script without modules: in the page it starts itself; under
 * node its pure parts are exported for tests.
 */
"use strict";
]=])
foreach(module IN LISTS page_modules)
  file(READ "${ui_dir}/src/${module}.js" source)
  string(APPEND script "\n// --- ${module}.js\n\n${source}")
  if(module STREQUAL "constants")
    # The catalogue: identical keys in both languages; leaves are texts.
    string(APPEND script "\n// --- texts.json\n\nconst I18N = ${texts};\n")
  endif()
endforeach()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
