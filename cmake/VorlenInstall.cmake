# One copy of what the command line and the plug-in bundles share, per install.
#
# The shared files live once, under lib/vorlen (VORLEN_INSTALL_LIBDIR):
#   Vorlen.component/   the effect, its panel and the panel's pictures
#   platform/           the platform libraries (VORLEN_INSTALL_PLATFORMDIR),
#                       in a folder of their own: they are private, and a
#                       library straight under lib/vorlen would make CPack
#                       call ldconfig from the package's maintainer scripts
# A plug-in bundle holds relative symbolic links to them, beside its own
# files, made by
#   vorlen_install_shared_link(<Vorlen.component|platform> <folder under the prefix>)
# (vorlen_install_shared_links(<folder>) puts both in one folder, as
# vorlen.lv2 has them); its binaries search $ORIGIN/platform. The links are
# relative, so the install stays relocatable; `cp -rL` of a bundle follows
# them and the copy (in ~/.lv2, say) is self-contained. The component
# searches the platform folder beside the bundle ($ORIGIN/../../../platform),
# in lib/vorlen as in such a copy; a plug-in that has loaded the platform
# libraries already needs no search (the dynamic linker reuses them by name).
set(VORLEN_INSTALL_LIBDIR lib/vorlen)
set(VORLEN_INSTALL_PLATFORMDIR ${VORLEN_INSTALL_LIBDIR}/platform)
set(VORLEN_SHARED_FILES Vorlen.component platform)

function(vorlen_install_shared_link name dir)
  if(NOT name IN_LIST VORLEN_SHARED_FILES)
    message(FATAL_ERROR "vorlen_install_shared_link: ${name} is not shared (${VORLEN_SHARED_FILES})")
  endif()
  file(RELATIVE_PATH home /${dir} /${VORLEN_INSTALL_LIBDIR})
  # At install time: whatever an older install left under the name (a real
  # copy) gives way to the link.
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${name}\")
    message(STATUS \"Installing: \${link} -> ${home}/${name}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
    if(IS_SYMLINK \"\${link}\" OR NOT IS_DIRECTORY \"\${link}\")
      file(REMOVE \"\${link}\")
    else()
      file(REMOVE_RECURSE \"\${link}\")
    endif()
    file(CREATE_LINK \"${home}/${name}\" \"\${link}\" SYMBOLIC)")
endfunction()

function(vorlen_install_shared_links dir)
  foreach(name IN LISTS VORLEN_SHARED_FILES)
    vorlen_install_shared_link(${name} ${dir})
  endforeach()
endfunction()
