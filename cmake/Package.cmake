# The Debian package: programs and their modules in one private folder
# (lib/qv70, found through $ORIGIN run paths), the programs linked into bin,
# the udev rule, the desktop entry and icon, the man page.
include(GNUInstallDirs)

set(qv70_private_dir lib/qv70)
set(qv70_programs qv70)
if(TARGET QV70man)
  list(APPEND qv70_programs QV70man)
endif()
set(qv70_modules qv70dev qv70_nt qv70_sim_backend qv70_libusb_backend qv70_unitsim)
foreach(optional QV70_USB qv70dev-x64 DrvSweep)
  if(TARGET ${optional})
    list(APPEND qv70_modules ${optional})
  endif()
endforeach()
install(TARGETS ${qv70_programs} ${qv70_modules}
        RUNTIME DESTINATION ${qv70_private_dir}
        LIBRARY DESTINATION ${qv70_private_dir})

# The library's other name (the platform's WOW64 answer picks it), made beside it at build time.
if(TARGET qv70dev)
  install(FILES $<TARGET_FILE_DIR:qv70dev>/qv70dev-x64$<TARGET_FILE_SUFFIX:qv70dev> DESTINATION ${qv70_private_dir})
endif()

# The page editor's factory images, read-only beside the programs.
install(FILES ${QV70_FACTORY_IMAGES} DESTINATION ${qv70_private_dir}
        PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)

# /proc/self/exe names the real file, so a program reached through these
# links still finds its modules beside it.
foreach(program ${qv70_programs})
  set(link ${CMAKE_BINARY_DIR}/package-links/${program})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
  file(CREATE_LINK ../${qv70_private_dir}/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION bin)
endforeach()

set(qv70_packaging ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${qv70_packaging}/70-qv70.rules DESTINATION lib/udev/rules.d)
install(FILES ${qv70_packaging}/qv70.1 DESTINATION share/man/man1)
if(TARGET QV70man)
  install(FILES ${qv70_packaging}/qv70man.desktop DESTINATION share/applications)
  install(FILES ${qv70_packaging}/qv70man.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qv70)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manager and command-line tool for QV-70 series units over USB")
set(CPACK_PACKAGE_CONTACT "QV70 suite developers <qv70@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries live in the private folder: dpkg-shlibdeps finds them
# there and asks no package for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
include(CPack)
