# yq_embed_resource_script(<target> SCRIPT <resource script>
#                          [GENERATED <files...>] [DEPENDS <targets...>])
#
# Our resource compiler: embeds the resources a Windows resource script names
# into <target> and registers each of them, by type and name, with the
# platform layer's module resources (platform/module_resources.hpp) before
# main runs, where FindResourceA and its kin would find them on Windows.
#
# The script holds one resource per line, `name TYPE "file"` (a relative file
# is taken from the script's folder); empty lines and // comments are
# skipped, anything else is an error. Names and types are registered
# upper-case, as Windows keeps them.
#
# Each file becomes read-only data of the program through the assembler's
# .incbin, so the bytes go from the file straight into the object file
# without passing through a compiler. The assembler file is compiled without
# a compiler launcher (ccache would not see the included file), and its
# object depends on every embedded file: a changed file is embedded again.
# Files that the build generates are listed under GENERATED (they need not
# exist yet) and the targets that make them under DEPENDS.
function(yq_embed_resource_script target)
  cmake_parse_arguments(ARG "" "SCRIPT" "GENERATED;DEPENDS" ${ARGN})
  if(NOT ARG_SCRIPT)
    message(FATAL_ERROR "yq_embed_resource_script(${target}): SCRIPT is required")
  endif()
  get_filename_component(script ${ARG_SCRIPT} ABSOLUTE)
  get_filename_component(script_dir ${script} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})

  string(MAKE_C_IDENTIFIER "yq_module_resource_${target}" prefix)
  set(asm "/* Generated from ${script}: the resources the program carries. */\n")
  string(APPEND asm "\t.section .rodata.yq_module_resources,\"a\",@progbits\n")
  set(cpp "// Generated from ${script}: registers the resources the program carries.\n")
  string(APPEND cpp "#include \"platform/module_resources.hpp\"\n\n")
  set(regs "")
  set(files "")
  set(index 0)

  file(STRINGS ${script} lines)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^//")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z0-9_]+)[ \t]+([A-Za-z0-9_]+)[ \t]+\"([^\"]+)\"$")
      message(FATAL_ERROR "${script}:${line_number}: expected `name TYPE \"file\"`, got: ${line}")
    endif()
    string(TOUPPER "${CMAKE_MATCH_1}" name)
    string(TOUPPER "${CMAKE_MATCH_2}" type)
    get_filename_component(file "${CMAKE_MATCH_3}" ABSOLUTE BASE_DIR ${script_dir})
    if(NOT EXISTS "${file}" AND NOT "${file}" IN_LIST ARG_GENERATED)
      message(FATAL_ERROR "${script}:${line_number}: the resource file ${file} does not exist")
    endif()
    list(APPEND files "${file}")

    set(sym "${prefix}_${index}")
    string(REPLACE "\\" "\\\\" incbin "${file}")
    string(REPLACE "\"" "\\\"" incbin "${incbin}")
    string(APPEND asm
      "\t.balign 64\n"
      "\t.globl ${sym}_begin\n\t.hidden ${sym}_begin\n\t.type ${sym}_begin, @object\n"
      "${sym}_begin:\n"
      "\t.incbin \"${incbin}\"\n"
      "\t.globl ${sym}_end\n\t.hidden ${sym}_end\n"
      "${sym}_end:\n"
      "\t.size ${sym}_begin, ${sym}_end - ${sym}_begin\n")
    string(APPEND cpp
      "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char ${sym}_begin[];\n"
      "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char ${sym}_end[];\n")
    string(APPEND regs
      "const platform::ModuleResourceRegistration ${sym}(\"${type}\", \"${name}\", ${sym}_begin, ${sym}_end);\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND cpp "\nnamespace {\n${regs}}  // namespace\n")
  set(s_text "${asm}")
  set(cpp_text "${cpp}")

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  # Written only when the text changes, so an unchanged script rebuilds nothing.
  foreach(kind s cpp)
    set(path ${out_dir}/resources.${kind})
    set(old "")
    if(EXISTS ${path})
      file(READ ${path} old)
    endif()
    if(NOT old STREQUAL "${${kind}_text}")
      file(WRITE ${path} "${${kind}_text}")
    endif()
  endforeach()

  set(lib ${target}_module_resources)
  add_library(${lib} OBJECT ${out_dir}/resources.s ${out_dir}/resources.cpp)
  set_target_properties(${lib} PROPERTIES ASM_COMPILER_LAUNCHER "")
  set_source_files_properties(${out_dir}/resources.s PROPERTIES OBJECT_DEPENDS "${files}")
  target_link_libraries(${lib} PRIVATE platform)
  if(ARG_DEPENDS)
    add_dependencies(${lib} ${ARG_DEPENDS})
  endif()
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()
