# Where `cmake --install` puts the programs and their parts, relative to the
# prefix. The plugin folder is a private one under lib/ on every layout (not
# CMAKE_INSTALL_LIBDIR, which a /usr prefix on Debian turns into the
# multiarch library folder).
include(GNUInstallDirs)
set(REV_INSTALL_PLUGIN_DIR lib/rev-adadazu)
set(REV_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/rev-adadazu)
set(REV_INSTALL_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
# Installed folders are 0755 whatever the umask of the one who installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The Silero VAD model the terminal host uses when no --vad is given,
# installed under this name in REV_INSTALL_DATA_DIR and copied beside the
# programs in the build tree.
set(REV_VAD_MODEL_NAME ggml-silero-v6.2.0.bin)

# The client finds the plugin and the VAD model from its own folder: these
# are their folders relative to the installed bin folder.
foreach(part PLUGIN DATA)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_BINDIR} OR IS_ABSOLUTE ${REV_INSTALL_${part}_DIR})
    message(FATAL_ERROR "install folders must be relative to the prefix")
  endif()
  file(RELATIVE_PATH REV_${part}_DIR_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
       /prefix/${REV_INSTALL_${part}_DIR})
endforeach()

# rev_install_gzipped(SOURCE DESTINATION): installs SOURCE compressed as
# Debian keeps man pages and changelogs (gzip -9n: no name or time stamp
# inside, so the same source gives the same bytes).
function(rev_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${compressed}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(gzip-${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

# rev_man_page(SOURCE): a man page of section 1.
function(rev_man_page source)
  rev_install_gzipped(${source} ${REV_INSTALL_MAN1_DIR})
endfunction()
