# The install rules lay out what the package ships: installs the build, stripped, into a fresh
# folder and checks the program folder with its mark, kestrand alone on the PATH as a relative
# link, the menu entries whose programs are there, the icon files, the metainfo and the manual
# page; then the uninstall removes every file of it.
# cmake -DBUILD_DIR=<build> -DSTAGE=<empty folder to use> -DMARKER=<mark's name>
#       -DUNINSTALL=<packaging/uninstall.cmake> -P <this file>
function(fail text)
  message(FATAL_ERROR "install layout: ${text}")
endfunction()

file(REMOVE_RECURSE ${STAGE})
# Installed as a component, so that its manifest is a file of its own: build/install_manifest.txt
# stays that of the user's own install, which the uninstall target reads.
set(manifest ${BUILD_DIR}/install_manifest_Unspecified.txt)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}/usr --strip
                        --component Unspecified
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  fail("cmake --install failed: ${status}")
endif()

set(program ${STAGE}/usr/lib/kestrand)
file(GLOB shipped RELATIVE ${program} ${program}/*)
list(SORT shipped)
set(expected ${MARKER} findfile.avi information.txt kestrand options quandrel)
list(SORT expected)
if(NOT shipped STREQUAL expected)
  fail("the program folder holds \"${shipped}\", not \"${expected}\"")
endif()
foreach(name kestrand quandrel options)
  execute_process(COMMAND test -x ${program}/${name} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${name} is not executable")
  endif()
  # Stripped: the build's own programs carry their debug symbols.
  execute_process(COMMAND readelf -S ${program}/${name} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_info" OR sections MATCHES "\\.symtab")
    fail("${name} is installed with its symbols")
  endif()
endforeach()

file(GLOB on_path RELATIVE ${STAGE}/usr/bin ${STAGE}/usr/bin/*)
if(NOT on_path STREQUAL "kestrand")
  fail("the PATH gets \"${on_path}\", not kestrand alone")
endif()
if(NOT IS_SYMLINK ${STAGE}/usr/bin/kestrand)
  fail("bin/kestrand is no link")
endif()
file(READ_SYMLINK ${STAGE}/usr/bin/kestrand link)
if(NOT link STREQUAL "../lib/kestrand/kestrand")
  fail("bin/kestrand leads to \"${link}\"")
endif()

file(GLOB entries ${STAGE}/usr/share/applications/*.desktop)
list(LENGTH entries count)
if(NOT count EQUAL 3)
  fail("${count} menu entries, not 3")
endif()
foreach(entry ${entries})
  file(STRINGS ${entry} exec REGEX "^Exec=")
  string(REGEX REPLACE "^Exec=(.*/)?" "" started "${exec}")
  if(NOT EXISTS ${program}/${started})
    fail("${entry} starts \"${exec}\", which the program folder lacks")
  endif()
  file(STRINGS ${entry} icon REGEX "^Icon=")
  if(NOT icon STREQUAL "Icon=kestrand")
    fail("${entry} shows \"${icon}\"")
  endif()
endforeach()

foreach(size 16 22 24 32 48 64 128 256)
  if(NOT EXISTS ${STAGE}/usr/share/icons/hicolor/${size}x${size}/apps/kestrand.png)
    fail("no icon of ${size} pixels")
  endif()
endforeach()
foreach(file share/icons/hicolor/scalable/apps/kestrand.svg
             share/metainfo/io.github.kestrand.Kestrand.metainfo.xml share/man/man1/kestrand.1)
  if(NOT EXISTS ${STAGE}/usr/${file})
    fail("no ${file}")
  endif()
endforeach()

# The uninstall leaves no file, no link and no program folder.
execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DPROGRAM_DIR=lib/kestrand -P
                        ${UNINSTALL}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  fail("the uninstall failed: ${status}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false ${STAGE}/*)
if(left)
  fail("the uninstall leaves \"${left}\"")
endif()
if(EXISTS ${program})
  fail("the uninstall leaves the program folder")
endif()
file(REMOVE_RECURSE ${STAGE} ${manifest})
