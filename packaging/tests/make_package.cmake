# Makes the Debian package of a build tree for the package tests and unpacks
# it: OUT/rev-adadazu_<version>_amd64.deb and the installed files in
# OUT/root/. Run as
#   cmake -DCPACK=<cpack> -DCONFIG=<tree>/CPackConfig.cmake -DOUT=<dir> -DTHREADS=<n> \
#         -P make_package.cmake
# Without dpkg's tools nothing is made and OUT/skipped says why (the tests
# then skip).
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
foreach(tool dpkg-deb dpkg-shlibdeps)
  find_program(path_of_${tool} ${tool})
  if(NOT path_of_${tool})
    file(WRITE "${OUT}/skipped" "${tool} is not installed (scripts/setup installs dpkg-dev)")
    return()
  endif()
endforeach()
# xz on as many threads as the test holds processors.
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUT}" -D CPACK_THREADS=${THREADS}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages, not one:\n${log}")
endif()
execute_process(COMMAND "${path_of_dpkg-deb}" -x ${debs} "${OUT}/root" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed")
endif()
file(REMOVE_RECURSE "${OUT}/_CPack_Packages")
