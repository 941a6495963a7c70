# Run by `cmake --install`: writes the desktop entry with the launcher's path in its Exec key, then
# refreshes the icon cache of the prefix. Expects TT_ENTRY_TEMPLATE (the .desktop.in file).
set(tt_launcher "${CMAKE_INSTALL_PREFIX}/bin/ticktally")
if(tt_launcher MATCHES "[\n\r\t]")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path holds control characters: ${tt_launcher}")
endif()
# One argument of Exec: double-quoted with ", `, $ and \ escaped and % doubled (no field code), then every
# backslash doubled again, since the key's value is itself an escaped string.
string(REPLACE "\\" "\\\\" tt_exec "${tt_launcher}")
string(REPLACE "\"" "\\\"" tt_exec "${tt_exec}")
string(REPLACE "`" "\\`" tt_exec "${tt_exec}")
string(REPLACE "$" "\\$" tt_exec "${tt_exec}")
string(REPLACE "%" "%%" tt_exec "${tt_exec}")
string(REPLACE "\\" "\\\\" tt_exec "\"${tt_exec}\"")

file(READ "${TT_ENTRY_TEMPLATE}" tt_entry)
string(REPLACE "@TT_EXEC@" "${tt_exec}" tt_entry "${tt_entry}")
set(tt_entry_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/hk.fernbrook.ticktally.desktop")
message(STATUS "Installing: ${tt_entry_file}")
file(WRITE "${tt_entry_file}" "${tt_entry}")

# Menus read the icon cache where there is one; a staged install (DESTDIR) leaves that to the packager.
set(tt_hicolor "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
find_program(tt_icon_cache_tool gtk-update-icon-cache)
if("$ENV{DESTDIR}" STREQUAL "" AND tt_icon_cache_tool AND IS_DIRECTORY "${tt_hicolor}")
  execute_process(COMMAND "${tt_icon_cache_tool}" --quiet --force --ignore-theme-index "${tt_hicolor}"
                  RESULT_VARIABLE tt_icon_cache_result)
  if(NOT tt_icon_cache_result EQUAL 0)
    message(WARNING "gtk-update-icon-cache could not refresh ${tt_hicolor}")
  endif()
endif()
