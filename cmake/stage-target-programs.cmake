# Makes the target's programs in a test stage runnable on the build machine:
# every ELF file in STAGE/bin and STAGE/sbin is moved to .NAME.target beside
# it (so that an $ORIGIN RUNPATH still holds) and NAME becomes a shell script
# that runs it under the emulator with the caller's argv[0]. A native process
# (a test's shell, or a runner inside the emulator, whose exec the kernel
# handles) can then start NAME as on the device.
#
#   cmake -DSTAGE=DIR -DEMULATOR="qemu-arm;-L;/usr/arm-linux-gnueabihf" -P stage-target-programs.cmake
if(NOT STAGE OR NOT EMULATOR)
  message(FATAL_ERROR "usage: cmake -DSTAGE=DIR -DEMULATOR=LIST -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

string(REPLACE ";" "' '" emulator "${EMULATOR}")
foreach(dir bin sbin)
  file(GLOB programs LIST_DIRECTORIES false "${STAGE}/${dir}/*")
  foreach(program ${programs})
    get_filename_component(name ${program} NAME)
    file(READ ${program} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46" OR name MATCHES "^\\.")
      continue()
    endif()
    set(target "${STAGE}/${dir}/.${name}.target")
    file(RENAME ${program} ${target})
    file(WRITE ${STAGE}/${dir}/.${name}.wrapper
         "#!/bin/sh\n# ${name} of the target, under the emulator\n"
         "exec '${emulator}' -0 \"$0\" '${target}' \"$@\"\n")
    file(COPY ${STAGE}/${dir}/.${name}.wrapper DESTINATION ${STAGE}/${dir}/.wrap
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(REMOVE ${STAGE}/${dir}/.${name}.wrapper)
    file(RENAME ${STAGE}/${dir}/.wrap/.${name}.wrapper ${program})
    file(REMOVE_RECURSE ${STAGE}/${dir}/.wrap)
  endforeach()
endforeach()
