# Compiles one-line sources against each layer's include view: a header of the layer itself or of a
# layer below must be found, a header of a layer above must not. Run by ctest (see CMakeLists.txt).
#   cmake -DCXX=<compiler> -DROOT=<layer-include folder> -P check_layers.cmake
set(layers base meter store core export cli ui)
# One header of each layer that includes only the standard library and lower layers (the check
# preprocesses, so it needs no package headers).
set(header_base base/rounding.h)
set(header_meter meter/register_map.h)
set(header_store store/init_db.h)
set(header_core core/energy_overview.h)
set(header_export export/excel_helper.h)
set(header_cli cli/report.h)
set(header_ui ui/page_registry.h)
# Which layers each one may see (ui and cli are siblings: neither sees the other).
set(sees_base base)
set(sees_meter base meter)
set(sees_store base store)
set(sees_core base meter store core)
set(sees_export base meter store core export)
set(sees_cli base meter store core export cli)
set(sees_ui base meter store core export ui)

set(failures "")
foreach(layer ${layers})
  foreach(other ${layers})
    list(FIND sees_${layer} ${other} visible)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E echo "#include \"${header_${other}}\""
      COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOT}/${layer} -x c++ -E -
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(visible EQUAL -1)
      if(rc EQUAL 0)
        string(APPEND failures "${layer} can include ${header_${other}} (a layer above or beside it)\n")
      elseif(NOT err MATCHES "No such file")
        string(APPEND failures "${layer} including ${header_${other}} failed for another reason: ${err}\n")
      endif()
    elseif(NOT rc EQUAL 0)
      string(APPEND failures "${layer} cannot include its own or a lower layer's ${header_${other}}: ${err}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every layer sees exactly itself and the layers under it")
