# Copies the files to be compiled into the program into one staging directory
# and joins the page script there (run at every build; a file is rewritten
# only when it changed). A page file that does not exist yet is staged empty
# so that the build goes on.
set(OUTPUT "${STAGE_DIR}/app.js")
include("${SOURCE_DIR}/ui/join.cmake")

include("${SOURCE_DIR}/ui/page_files.cmake")
set(copied_files "icons/32.png=32.png" "src/shell/bridge.js=bridge.js")
foreach(page_file IN LISTS KLARVO_PAGE_FILES)
  if(NOT page_file STREQUAL "app.js")
    list(APPEND copied_files "ui/${page_file}=${page_file}")
  endif()
endforeach()

foreach(pair IN LISTS copied_files)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 staged)
  if(EXISTS "${SOURCE_DIR}/${source}")
    file(COPY_FILE "${SOURCE_DIR}/${source}" "${STAGE_DIR}/${staged}" ONLY_IF_DIFFERENT)
  else()
    message(WARNING "${source} is missing; the program gets an empty stand-in")
    file(TOUCH "${STAGE_DIR}/${staged}")
    file(READ "${STAGE_DIR}/${staged}" content)
    if(NOT content STREQUAL "")
      file(WRITE "${STAGE_DIR}/${staged}" "")
    endif()
  endif()
endforeach()
