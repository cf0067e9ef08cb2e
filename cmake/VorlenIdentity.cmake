# The component's identity for the build, read from its one home,
# descriptor/VorlenIdentity.h: each "constexpr ... kVorlenX = value;" line
# there gives VORLEN_X here (a four-character code or a string without its
# quotes, a number in decimal), for Info.plist; VORLEN_VERSION_TEXT is the
# component's version as major.minor.bugfix.
set(VORLEN_IDENTITY_HEADER ${PROJECT_SOURCE_DIR}/descriptor/VorlenIdentity.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORLEN_IDENTITY_HEADER})
file(STRINGS ${VORLEN_IDENTITY_HEADER} VORLEN_IDENTITY_LINES REGEX "^constexpr ")
foreach(line IN LISTS VORLEN_IDENTITY_LINES)
  if(NOT line MATCHES "^constexpr [A-Za-z0-9_]+ kVorlen([A-Za-z]+)(\\[\\])? = ([^;]+);")
    message(FATAL_ERROR "${VORLEN_IDENTITY_HEADER}: cannot read \"${line}\"")
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" name)
  set(value "${CMAKE_MATCH_3}")
  if(value MATCHES "^MakeFourCC\\(\"(....)\"\\)$")
    set(value "${CMAKE_MATCH_1}")
  elseif(value MATCHES "^\"(.*)\"$")
    set(value "${CMAKE_MATCH_1}")
  else()
    math(EXPR value "${value}")
  endif()
  set(VORLEN_${name} "${value}")
endforeach()
math(EXPR major "${VORLEN_VERSION} >> 16")
math(EXPR minor "(${VORLEN_VERSION} >> 8) & 255")
math(EXPR bugfix "${VORLEN_VERSION} & 255")
set(VORLEN_VERSION_TEXT "${major}.${minor}.${bugfix}")
