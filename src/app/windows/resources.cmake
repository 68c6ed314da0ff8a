# The Windows program's icon, version information and manifest. A publisher who builds the
# program brands it with these options, for example
#   -DINSTALLER_PRODUCT_NAME="示例软件安装" -DINSTALLER_COMPANY="示例公司" -DINSTALLER_ICON=/path/product.ico
set(INSTALLER_PRODUCT_NAME "软件在线安装" CACHE STRING "Product name in the program's version information")
set(INSTALLER_COMPANY "Installer 项目组" CACHE STRING "Company name in the program's version information")
set(INSTALLER_DESCRIPTION "软件在线安装程序" CACHE STRING
    "File description in the program's version information (Explorer and Task Manager show it)")
set(INSTALLER_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
    "File and product version: one to four numbers separated by dots")
set(INSTALLER_ICON "${CMAKE_CURRENT_LIST_DIR}/installer.ico" CACHE FILEPATH "The program's icon (.ico)")

if(NOT INSTALLER_PRODUCT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "INSTALLER_PRODUCT_VERSION \"${INSTALLER_PRODUCT_VERSION}\" is not 1 to 4 numbers with dots")
endif()
foreach(text INSTALLER_PRODUCT_NAME INSTALLER_COMPANY INSTALLER_DESCRIPTION)
  if(${text} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${text} must not hold a quotation mark or a backslash")
  endif()
endforeach()
if(NOT EXISTS "${INSTALLER_ICON}")
  message(FATAL_ERROR "INSTALLER_ICON: no file \"${INSTALLER_ICON}\"")
endif()
string(REPLACE "." ";" version_parts "${INSTALLER_PRODUCT_VERSION}.0.0.0")
list(SUBLIST version_parts 0 4 version_parts)
list(JOIN version_parts "." INSTALLER_VERSION_QUAD)
list(JOIN version_parts "," INSTALLER_VERSION_COMMAS)

set(INSTALLER_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/installer.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/installer.manifest.in" "${INSTALLER_MANIFEST}" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/installer.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/installer.rc" @ONLY)
target_sources(installer PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/installer.rc")
# The resource compiler reads the icon and the manifest: a change to either rebuilds it.
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/installer.rc" PROPERTIES
  OBJECT_DEPENDS "${INSTALLER_ICON};${INSTALLER_MANIFEST}")
