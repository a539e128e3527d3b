# What cmake --install puts in place for a host: the module, its headers and
# a pkg-config file that says where both are.
#
# The module is a plugin: hosts dlopen it and choose the interface by the
# version they ask of VwGetRtns, and nothing links it.  It therefore goes,
# unversioned, into a folder of its own, ${libdir}/pdfi, which the
# pkg-config file names as moduledir; the file has no Libs.
include(GNUInstallDirs)

set(PDFI_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/pdfi)

install(TARGETS pdfi LIBRARY DESTINATION ${PDFI_INSTALL_MODULEDIR})
# The host's contract, and the exported internal steps for hosts and tests
# that call them one by one.
install(FILES ${PROJECT_SOURCE_DIR}/include/pdfi.h ${PROJECT_SOURCE_DIR}/include/pdfi_steps.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config file is written when installing, so that it names the
# prefix installed into (cmake --install --prefix), not the configured one.
install(CODE "
  set(PDFI_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PDFI_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PDFI_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir PDFI_PC_LIBDIR PDFI_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/pdfi.pc.in\" \"${PROJECT_BINARY_DIR}/pdfi.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/pdfi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
