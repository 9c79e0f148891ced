# Run by `cmake --install` after every other install rule: writes the
# program tree's file list, share/quorel/installed-files in the tree, one
# path a line relative to the tree, sorted, from the files this installation
# put into the tree (CMAKE_INSTALL_MANIFEST_FILES). The list names itself
# too, and it goes into install_manifest.txt like every installed file.
set(tree "${CMAKE_INSTALL_PREFIX}/${QUOREL_TREE_INSTALL_DIR}")
set(staged_tree "$ENV{DESTDIR}${tree}")
set(list_file "share/quorel/installed-files")
set(names "${list_file}")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    # The manifest names files with the staging folder in front, when there is one.
    foreach(base IN ITEMS "${staged_tree}/" "${tree}/")
        string(LENGTH "${base}" length)
        string(SUBSTRING "${installed}" 0 ${length} head)
        if(head STREQUAL base)
            string(SUBSTRING "${installed}" ${length} -1 name)
            list(APPEND names "${name}")
            break()
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names "\n" text)
message(STATUS "Installing: ${staged_tree}/${list_file}")
file(WRITE "${staged_tree}/${list_file}" "${text}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${staged_tree}/${list_file}")
