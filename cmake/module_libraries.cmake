# The arrows of docs/arrows.txt in the build: one library per row, linked to
# the rows it names. Each library's include path holds a root of its own
# folder alone (a directory whose `storage` entry points at src/storage, or
# for the platform's root module, an entry per header of src/platform), so
# that an include of a module that is no dependency fails to compile. A
# dependency is PUBLIC, since a header includes its dependencies' headers;
# scripts/check-arrows stays the check of direct includes.
#
# kelvo_module_libraries(EXTERNAL lib...): makes kelvo_<row> for every row but
# main (the programs) and tools (the checker, made by the caller with
# kelvo_module_dependencies), each linked PUBLIC to the external libraries.
function(kelvo_module_target module out)
  string(REPLACE "/" "_" name "${module}")
  set(${out} kelvo_${name} PARENT_SCOPE)
endfunction()

# The rows, as "module" and "dependencies" lists: kelvo_arrows_<module>.
macro(kelvo_read_arrows)
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/arrows.txt kelvo_arrow_rows REGEX "^[a-z_/]+:")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/arrows.txt)
  set(kelvo_modules)
  foreach(row IN LISTS kelvo_arrow_rows)
    string(REGEX MATCH "^([a-z_/]+):(.*)$" matched "${row}")
    set(module "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" deps)
    separate_arguments(deps UNIX_COMMAND "${deps}")
    list(APPEND kelvo_modules ${module})
    set(kelvo_arrows_${module} ${deps})
  endforeach()
endmacro()

# The libraries `module`'s row names.
function(kelvo_module_dependencies module out)
  set(libs)
  foreach(dep IN LISTS kelvo_arrows_${module})
    kelvo_module_target(${dep} lib)
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# The include root of `module`'s own headers, made at configure time.
function(kelvo_module_root module out)
  kelvo_module_target(${module} name)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  set(src ${PROJECT_SOURCE_DIR}/src/${module})
  if(module STREQUAL "platform")
    # Its sub-folders are modules of their own: its headers one by one.
    file(MAKE_DIRECTORY ${root}/platform)
    file(GLOB headers CONFIGURE_DEPENDS ${src}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(file ${header} NAME)
      file(CREATE_LINK ${header} ${root}/platform/${file} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${module} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${src} ${root}/${module} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(kelvo_module_libraries)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "EXTERNAL;PRIVATE_INCLUDES")
  foreach(module IN LISTS kelvo_modules)
    if(module STREQUAL "main" OR module STREQUAL "tools")
      continue()
    endif()
    kelvo_module_target(${module} lib)
    kelvo_module_root(${module} root)
    kelvo_module_dependencies(${module} deps)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${module}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
    if(sources)
      add_library(${lib} STATIC ${sources})
      target_include_directories(${lib} PUBLIC ${root})
      target_compile_options(${lib} PRIVATE ${KELVO_WARNINGS})
      target_link_libraries(${lib} PUBLIC ${deps} ${arg_EXTERNAL})
    else()
      add_library(${lib} INTERFACE)
      target_include_directories(${lib} INTERFACE ${root})
      target_link_libraries(${lib} INTERFACE ${deps})
    endif()
  endforeach()
endfunction()
