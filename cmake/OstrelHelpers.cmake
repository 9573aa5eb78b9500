# ostrel_library(NAME SOURCES ... [PUBLIC_DEPS ...] [DEPS ...]): one static library per source folder.
# Headers are included by folder ("session/sessionmanager.h"), so the include root is the
# folder above this one. DEPS are private; PUBLIC_DEPS only what the library's headers include.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  get_filename_component(include_root ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# ostrel_add_test(NAME LABEL unit|component|ui|integration SOURCES ... LIBS ... [ENV k=v ...] [TIMEOUT s]
#                 [WEBENGINE])
# Every test runs offscreen with private runtime and config folders so it never touches
# the developer's own settings or another test's. WEBENGINE: the test starts the web engine.
function(ostrel_add_test name)
  cmake_parse_arguments(ARG "WEBENGINE" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;COMMAND" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  if(ARG_COMMAND)
    set(cmd ${ARG_COMMAND})
  else()
    set(cmd $<TARGET_FILE:${name}>)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-test ${home} ${cmd})
  if(ARG_WEBENGINE)
    # As root the engine's own sandbox cannot start; only these tests turn it off.
    list(APPEND ARG_ENV QTWEBENGINE_DISABLE_SANDBOX=1)
    # The engine's prebuilt library frees some of its objects with a smaller sized delete than
    # it allocated them with; nothing of ours is involved and it cannot be rebuilt here.
    if(OSTREL_SANITIZE MATCHES "address")
      list(APPEND ARG_ENV "ASAN_OPTIONS=new_delete_type_mismatch=0")
    endif()
  endif()
  if(OSTREL_SANITIZE MATCHES "address")
    list(APPEND ARG_ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
  # Qt's and glib's own locks are invisible to ThreadSanitizer (see the file).
  if(OSTREL_SANITIZE MATCHES "thread")
    list(APPEND ARG_ENV "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp:die_after_fork=0")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS ${ARG_LABEL}
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};OSTREL_BINARY_DIR=${CMAKE_BINARY_DIR};${ARG_ENV}")
endfunction()
