# The Windows build of the programs, with the Qt for mingw-w64 that scripts/build-windows-qt.sh
# builds (KESTRAND_WINDOWS_QT, its folder): the DLLs that the programs load, and where wine
# finds them for the programs that run during the build and the tests.
if(NOT KESTRAND_WINDOWS_QT OR NOT EXISTS ${KESTRAND_WINDOWS_QT}/bin/Qt6Core.dll)
  message(FATAL_ERROR "The Windows build of the programs needs KESTRAND_WINDOWS_QT, the folder "
                      "of a Qt built for mingw-w64 (scripts/build-windows-qt.sh makes one)")
endif()

# The mingw runtime, shared by Qt's DLLs and the programs.
set(KESTRAND_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
  endif()
  file(REAL_PATH ${path} path)
  list(APPEND KESTRAND_MINGW_RUNTIME_DLLS ${path})
endforeach()

# The Qt DLLs and plugins that the three programs load.
set(KESTRAND_QT_DLLS)
foreach(module Core Gui Widgets PrintSupport)
  list(APPEND KESTRAND_QT_DLLS ${KESTRAND_WINDOWS_QT}/bin/Qt6${module}.dll)
endforeach()
set(KESTRAND_QT_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll)

# Programs run under wine find the DLLs in Qt's folder and the runtime's (the program folder
# has copies of them too); Qt's plugins are found beside Qt's DLLs.
set(dll_dirs ${KESTRAND_WINDOWS_QT}/bin)
foreach(dll IN LISTS KESTRAND_MINGW_RUNTIME_DLLS)
  get_filename_component(dir ${dll} DIRECTORY)
  list(APPEND dll_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES dll_dirs)
list(JOIN dll_dirs ":" KESTRAND_WINE_DLL_DIRS)
set(CMAKE_CROSSCOMPILING_EMULATOR env KESTRAND_WINE_DLL_DIRS=${KESTRAND_WINE_DLL_DIRS} bash
                                  ${KESTRAND_WINE} ${KESTRAND_WINEPREFIX} run)
