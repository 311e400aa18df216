# One call per test program: its executable, its ctest entry with the pinned environment,
# and its run on the test server.
#
#   mervano_add_test(NAME name
#                    SOURCES file...            the test program, linked to Qt Test
#                    | COMMAND word...          or a command of its own (no executable)
#                    [TARGET executable]        default test_<name>
#                    [LIBS target...] [DEFINES name=value...] [DEPENDS target...]
#                    [ENGINES sqlite pg]        sqlite (the default) runs it as <name>; pg adds
#                                               <name>_pg on the server of MERVANO_TEST_PG
#                    [OFFSCREEN]                windows on Qt's offscreen platform
#                    [NO_LOCALE]                leave the locale as the caller has it
#                    [ENV name=value...] [TIMEOUT seconds])
#
# The tests read and show numbers and dates in the user's locale; the Russian one is
# pinned so that they do not depend on the machine's.
set(MERVANO_TEST_LOCALE "LANG=ru_RU.UTF-8;LC_ALL=")

# The Windows build's test programs run under wine64 (cmake/wine-run); ctest puts
# the emulator before every test program of ours.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run
      --libs ${MERVANO_WINDOWS_PREFIX}/bin --libs ${MERVANO_WINDOWS_PREFIX}/test-bin
      --build ${CMAKE_BINARY_DIR})
  set(MERVANO_TEST_ENV_SOURCE ${PROJECT_SOURCE_DIR}/tests/support/host_env.cpp)
  # The build's programs find Qt's plugins in the prefix and Qt's Russian texts in the
  # build, through a qt.conf beside them as the installed ones do; the texts are
  # Debian's catalogue, the one the installer ships.
  set(_qm /usr/share/qt6/translations/qtbase_ru.qm)
  if(EXISTS ${_qm})
    file(COPY ${_qm} DESTINATION ${CMAKE_BINARY_DIR}/translations)
  else()
    message(WARNING "no ${_qm} (qt6-translations-l10n): Qt's texts stay English in the tests")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/bin/qt.conf
       "[Paths]\r\nPrefix = Z:${MERVANO_WINDOWS_PREFIX}\r\n"
       "Translations = Z:${CMAKE_BINARY_DIR}/translations\r\n")
endif()

function(mervano_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "OFFSCREEN;NO_LOCALE" "NAME;TARGET;TIMEOUT"
                        "SOURCES;COMMAND;LIBS;DEFINES;DEPENDS;ENGINES;ENV")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mervano_add_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME)
    message(FATAL_ERROR "mervano_add_test: NAME is required")
  endif()
  if(arg_SOURCES AND arg_COMMAND)
    message(FATAL_ERROR "mervano_add_test(${arg_NAME}): SOURCES or COMMAND, not both")
  endif()
  if(NOT arg_ENGINES)
    set(arg_ENGINES sqlite)
  endif()
  foreach(engine IN LISTS arg_ENGINES)
    if(NOT engine MATCHES "^(sqlite|pg)$")
      message(FATAL_ERROR "mervano_add_test(${arg_NAME}): unknown engine ${engine}")
    endif()
  endforeach()

  if(arg_SOURCES)
    if(NOT arg_TARGET)
      set(arg_TARGET test_${arg_NAME})
    endif()
    add_executable(${arg_TARGET} ${arg_SOURCES} ${MERVANO_TEST_ENV_SOURCE})
    target_link_libraries(${arg_TARGET} PRIVATE ${arg_LIBS} Qt6::Test)
    if(arg_DEFINES)
      if(WIN32 AND CMAKE_CROSSCOMPILING)
        # A build path is a host one: under wine it is on drive Z:, whatever the
        # drive of the test's current folder.
        string(REPLACE "\"$<TARGET_FILE:" "\"Z:$<TARGET_FILE:" arg_DEFINES "${arg_DEFINES}")
      endif()
      target_compile_definitions(${arg_TARGET} PRIVATE ${arg_DEFINES})
    endif()
    if(arg_DEPENDS)
      add_dependencies(${arg_TARGET} ${arg_DEPENDS})
    endif()
    set(command ${arg_TARGET})
  elseif(arg_COMMAND)
    set(command ${arg_COMMAND})
  else()
    message(FATAL_ERROR "mervano_add_test(${arg_NAME}): SOURCES or COMMAND is required")
  endif()

  set(env)
  if(arg_OFFSCREEN)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT arg_NO_LOCALE)
    list(APPEND env ${MERVANO_TEST_LOCALE})
  endif()
  list(APPEND env ${arg_ENV})

  foreach(engine IN LISTS arg_ENGINES)
    set(name ${arg_NAME})
    set(test_env ${env})
    if(engine STREQUAL "pg")
      # Skipped by the test itself when MERVANO_TEST_PG names no server.
      set(name ${arg_NAME}_pg)
      list(APPEND test_env "MERVANO_TEST_ENGINE=postgresql")
    endif()
    add_test(NAME ${name} COMMAND ${command})
    if(test_env)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${test_env}")
    endif()
    if(arg_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endforeach()
endfunction()
