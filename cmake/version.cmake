# The suite's version and its releases have one place, debian/changelog: its top entry
# ("kestrand (1.0) unstable; ..." and its " -- Name <mail>  Fri, 25 Dec 2026 08:00:00 +0000")
# gives the version, and every entry, newest first, a release of the AppStream metainfo.
# Sets KESTRAND_VERSION, KESTRAND_RELEASE_DATE (YYYY-MM-DD) and KESTRAND_RELEASES_XML (the
# <release> elements of every entry, with its changes as a list).
set(kestrand_changelog_file ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
# A new entry configures the build afresh.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kestrand_changelog_file})

# Read whole, so that a semicolon in a line stays in its line: the lines become a CMake list
# only after every semicolon is replaced by a character that a changelog does not hold.
string(ASCII 31 kestrand_semicolon)
file(READ ${kestrand_changelog_file} kestrand_text)
string(REPLACE ";" "${kestrand_semicolon}" kestrand_text "${kestrand_text}")
string(REPLACE "\n" ";" kestrand_lines "${kestrand_text}")

# The text of a changelog line inside XML.
function(kestrand_xml_text out text)
  string(REPLACE "${kestrand_semicolon}" ";" text "${text}")
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

list(GET kestrand_lines 0 kestrand_heading)
if(NOT kestrand_heading MATCHES "^kestrand \\(([0-9]+(\\.[0-9]+)*)\\) ")
  message(FATAL_ERROR "debian/changelog does not begin with \"kestrand (VERSION) ...\"")
endif()
set(KESTRAND_VERSION ${CMAKE_MATCH_1})

set(kestrand_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(KESTRAND_RELEASE_DATE "")
set(KESTRAND_RELEASES_XML "")
set(kestrand_release "")  # the version of the entry being read
set(kestrand_items "")    # its changes so far, as <li> elements
set(kestrand_item "")     # the change being read, its lines joined
foreach(line IN LISTS kestrand_lines)
  if(line MATCHES "^kestrand \\(([^)]+)\\) ")
    set(kestrand_release ${CMAKE_MATCH_1})
    set(kestrand_items "")
    set(kestrand_item "")
  elseif(NOT kestrand_release STREQUAL "" AND line MATCHES "^  [*] (.*)$")
    if(NOT kestrand_item STREQUAL "")
      kestrand_xml_text(kestrand_item "${kestrand_item}")
      string(APPEND kestrand_items "          <li>${kestrand_item}</li>\n")
    endif()
    set(kestrand_item "${CMAKE_MATCH_1}")
  elseif(NOT kestrand_item STREQUAL "" AND line MATCHES "^    +(.*)$")
    string(APPEND kestrand_item " ${CMAKE_MATCH_1}")
  elseif(NOT kestrand_release STREQUAL "" AND line MATCHES
         "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    list(FIND kestrand_months ${CMAKE_MATCH_2} kestrand_month)
    math(EXPR kestrand_month "${kestrand_month} + 1")
    set(kestrand_day ${CMAKE_MATCH_1})
    if(kestrand_month LESS 10)
      set(kestrand_month 0${kestrand_month})
    endif()
    string(LENGTH "${kestrand_day}" kestrand_day_digits)
    if(kestrand_day_digits EQUAL 1)
      set(kestrand_day 0${kestrand_day})
    endif()
    set(kestrand_date ${CMAKE_MATCH_3}-${kestrand_month}-${kestrand_day})
    if(KESTRAND_RELEASE_DATE STREQUAL "")
      set(KESTRAND_RELEASE_DATE ${kestrand_date})
    endif()
    if(NOT kestrand_item STREQUAL "")
      kestrand_xml_text(kestrand_item "${kestrand_item}")
      string(APPEND kestrand_items "          <li>${kestrand_item}</li>\n")
    endif()
    string(APPEND KESTRAND_RELEASES_XML
           "    <release version=\"${kestrand_release}\" date=\"${kestrand_date}\">\n")
    if(NOT kestrand_items STREQUAL "")
      string(APPEND KESTRAND_RELEASES_XML "      <description>\n        <ul>\n"
             "${kestrand_items}" "        </ul>\n      </description>\n")
    endif()
    string(APPEND KESTRAND_RELEASES_XML "    </release>\n")
    set(kestrand_release "")
    set(kestrand_item "")
  endif()
endforeach()
if(KESTRAND_RELEASE_DATE STREQUAL "")
  message(FATAL_ERROR "debian/changelog's top entry has no \" -- Name <mail>  date\" line")
endif()
# The last line break belongs to the template.
string(REGEX REPLACE "\n$" "" KESTRAND_RELEASES_XML "${KESTRAND_RELEASES_XML}")
