# Installs the build in BUILD twice under WORK: with --prefix, and with DESTDIR under the
# configured prefix; the bundle's binary must land under PREFIX/OFX/Plugins both times.
set(binary OFX/Plugins/QuarvelinLensDistortion.ofx.bundle/Contents/Linux-x86-64/QuarvelinLensDistortion.ofx)
file(REMOVE_RECURSE ${WORK})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/prefix/${binary})
  message(FATAL_ERROR "cmake --install --prefix ${WORK}/prefix did not give ${WORK}/prefix/${binary}")
endif()

load_cache(${BUILD} READ_WITH_PREFIX BUILT_ CMAKE_INSTALL_PREFIX)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK}/destdir ${CMAKE_COMMAND} --install ${BUILD}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/destdir${BUILT_CMAKE_INSTALL_PREFIX}/${binary})
  message(FATAL_ERROR "DESTDIR=${WORK}/destdir cmake --install did not give ${WORK}/destdir${BUILT_CMAKE_INSTALL_PREFIX}/${binary}")
endif()
file(REMOVE_RECURSE ${WORK})
