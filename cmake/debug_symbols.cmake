# Debug symbols of the shipped Windows modules and programs, kept beside them in separate files: a crash
# dump or a debugger on the user's machine gets names and lines from <file>.debug, while the module itself
# stays as small as a stripped one. The release builds compile with -g; every other target is stripped at
# link time (-s), these by qvm_split_debug after it.

# qvm_split_debug(<target>): after linking, moves the target's debug sections into <file>.debug next to it,
# strips the target and links it to that file by name (.gnu_debuglink, which gdb and the mingw tools follow).
function(qvm_split_debug target)
  set_target_properties(${target} PROPERTIES QVM_SPLIT_DEBUG ON)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                             $<TARGET_FILE_NAME:${target}>.debug
                     COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
                     COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                             $<TARGET_FILE_NAME:${target}>
                     WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
                     COMMENT "Keeping the debug symbols of $<TARGET_FILE_NAME:${target}> beside it"
                     VERBATIM)
endfunction()
