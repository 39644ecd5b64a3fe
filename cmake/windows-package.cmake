# The Windows zip (CPack's ZIP generator): the three programs at the top of
# one folder, with the README and the manual pages as text files with
# CR LF line ends, for a sysop without man. Made by
# `cmake --workflow --preset windows-zip`.
install(TARGETS zylocon pelmox zylocon-demo RUNTIME DESTINATION .)

find_program(GROFF_PROGRAM groff REQUIRED)
find_program(SED_PROGRAM sed REQUIRED)
set(text_pages)
foreach(page zylocon pelmox zylocon-demo)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(text ${PROJECT_BINARY_DIR}/man/${page}.txt)
  # Plain text: no escape sequences, no overstriking for bold or underline.
  add_custom_command(OUTPUT ${text}
                     COMMAND ${CMAKE_COMMAND} -E make_directory
                             ${PROJECT_BINARY_DIR}/man
                     COMMAND ${GROFF_PROGRAM} -man -Tutf8 -P-cbou ${source}
                             > ${text}.lf
                     COMMAND ${SED_PROGRAM} "s/$/\\r/" ${text}.lf > ${text}
                     DEPENDS ${source}
                     COMMENT "Writing the manual page ${page} as text"
                     VERBATIM)
  list(APPEND text_pages ${text})
endforeach()
add_custom_target(text_manual_pages ALL DEPENDS ${text_pages})
install(FILES ${text_pages} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zylocon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zylocon-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
