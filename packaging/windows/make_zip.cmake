# Packs the Windows program folder into ZIP: FOLDER/ with the programs and RUNTIME (the DLLs and
# plugins, relative to PROGRAM_DIR), stripped, the read-me, the clip, LICENSE, NOTICE and the
# licences of Qt and of the mingw runtime in licenses/.
set(folder ${STAGE}/${FOLDER})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${folder}/licenses)
foreach(program kestrand quandrel options)
  execute_process(COMMAND ${STRIP} --strip-unneeded -o ${folder}/${program}.exe
                          ${PROGRAM_DIR}/${program}.exe COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The DLLs without their symbol tables and debugging sections, which nothing here reads.
foreach(file IN LISTS RUNTIME)
  get_filename_component(dir ${folder}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${STRIP} --strip-unneeded -o ${folder}/${file} ${PROGRAM_DIR}/${file}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(COPY ${PROGRAM_DIR}/information.txt ${PROGRAM_DIR}/findfile.avi DESTINATION ${folder})
file(COPY ${LICENSE} ${NOTICE} DESTINATION ${folder})
file(COPY ${QT_LICENSES}/LGPL-3.0-only.txt ${QT_LICENSES}/GPL-3.0-only.txt
     DESTINATION ${folder}/licenses)
file(COPY_FILE ${QT_LICENSES}/debian-copyright ${folder}/licenses/Qt-copyright.txt)
file(COPY_FILE /usr/share/doc/gcc-mingw-w64-base/copyright
     ${folder}/licenses/mingw-w64-gcc-runtime-copyright.txt)
file(COPY_FILE /usr/share/doc/mingw-w64-x86-64-dev/copyright
     ${folder}/licenses/mingw-w64-winpthreads-copyright.txt)
# The same bytes for the same files: every entry dated the release day.
get_filename_component(zip_dir ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${zip_dir})
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=${DATE}
                        ${FOLDER}
                WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "made ${ZIP}")
