# Configures the release preset in throw-away folders (cmake -DSOURCE_DIR=... -DWORK_DIR=... -P):
# it refuses without the SDK key or the update-signing key, naming what is missing, and goes
# through with both.
function(configure_release name expect_success)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} --preset release -B ${dir} ${ARGN}
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE_RECURSE ${dir})
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: release configure failed:\n${out}")
  elseif(NOT expect_success AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: release configure went through")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_mentions name text)
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the message does not name ${text}:\n${output}")
  endif()
endfunction()

configure_release(no-keys FALSE)
expect_mentions(no-keys "OSTREL_SDK_SECRET_KEY")
expect_mentions(no-keys "OSTREL_UPDATE_SIGNING_PUBLIC_KEY")

configure_release(sandbox-key FALSE -DOSTREL_SDK_SECRET_KEY=sandbox-sdk-secret
                  -DOSTREL_UPDATE_SIGNING_PUBLIC_KEY=MCowBQYDK2VwAyEAexample)
expect_mentions(sandbox-key "OSTREL_SDK_SECRET_KEY")

configure_release(no-signing-key FALSE -DOSTREL_SDK_SECRET_KEY=release-key-from-the-vault)
expect_mentions(no-signing-key "OSTREL_UPDATE_SIGNING_PUBLIC_KEY")

configure_release(both-keys TRUE -DOSTREL_SDK_SECRET_KEY=release-key-from-the-vault
                  -DOSTREL_UPDATE_SIGNING_PUBLIC_KEY=MCowBQYDK2VwAyEAexample)
