# "cmake --install" of the build into a fresh prefix puts the program, its
# menu entry and its icons where desktops look for them, and the installed
# program runs. Run with -DBUILD=<build folder> -DPREFIX=<empty folder> -DVERSION=<x.y.z>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/poloha
             bin/poloha-batch
             bin/poloha-synth
             share/applications/poloha.desktop
             share/icons/hicolor/scalable/apps/poloha.svg
             share/icons/hicolor/48x48/apps/poloha.png
             share/icons/hicolor/256x256/apps/poloha.png
             share/poloha/examples/Options.cfg)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND desktop-file-validate "${PREFIX}/share/applications/poloha.desktop" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed menu entry is not valid")
endif()
# The menu entry starts the program in the user's data folder.
file(STRINGS "${PREFIX}/share/applications/poloha.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=poloha --data-folder")
  message(FATAL_ERROR "the menu entry starts '${exec}'")
endif()
execute_process(COMMAND "${PREFIX}/bin/poloha" --version OUTPUT_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out STREQUAL "poloha ${VERSION}\n")
  message(FATAL_ERROR "the installed program says '${out}' (exit ${result})")
endif()
file(REMOVE_RECURSE "${PREFIX}")
