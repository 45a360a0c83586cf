# QV70_USB loaded by path through the stand-in PnP manager, serving simulated units.
qv70_test(test_qv70_usb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_open_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_ioctl_test.cpp
  LIBS qv70_nt qv70_unitsim qv70_test_support
  DEFS "QV70_USB_MODULE=\"$<TARGET_FILE:QV70_USB>\"")
target_include_directories(test_qv70_usb PRIVATE ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/devlib)
add_dependencies(test_qv70_usb QV70_USB)
