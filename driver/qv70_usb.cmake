# QV70_USB: the unit's USB function driver, a loadable module exporting
# DriverEntry. Only the stand-in PnP manager loads it, by path; nothing links it.
qv70_module(QV70_USB SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/genusb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genusb_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genusb_ioctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qv70_usb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qv70_usb_ioctl.cpp)
target_include_directories(QV70_USB PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/devlib)
target_link_libraries(QV70_USB PRIVATE qv70_drvfw)
